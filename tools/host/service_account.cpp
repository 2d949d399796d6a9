// SPDX-License-Identifier: MIT
// The service's account and access lists, worked out as plain text: SDDL built and read with the
// rules of Windows's own converter, and an access list evaluated in the order Windows evaluates it.
#include "host/service_account.h"

#include "host/service_control.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>

namespace pbxhost {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F may hold.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The SDDL aliases of the SIDs that matter here.
const std::map<std::string, std::string>& SidAliases() {
    static const std::map<std::string, std::string> aliases = {
        {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"IU", "S-1-5-4"},
        {"SU", "S-1-5-6"},      {"AU", "S-1-5-11"},     {"SY", "S-1-5-18"},     {"LS", "S-1-5-19"},
        {"NS", "S-1-5-20"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"},
        {"PU", "S-1-5-32-547"}, {"BO", "S-1-5-32-551"}, {"OW", "S-1-3-4"},
    };
    return aliases;
}

// Brings both spellings of a SID to one form, so that "SY" and "S-1-5-18" compare equal. Text that
// is no alias in the table, a numeric SID included, comes back unchanged; the lookup is
// case-sensitive.
std::string SidNumber(const std::string& sid) {
    auto it = SidAliases().find(sid);
    return it != SidAliases().end() ? it->second : sid;
}

constexpr const char* kCreatorOwner = "S-1-3-0";

// Generic rights (GA, GR, GW, GX and their bits) as the file system maps them.
uint32_t MapGeneric(uint32_t mask) {
    // The four generic bits are dropped here and come back below only as the file rights they
    // stand for. 0xC0000000, read and write, becomes 0x120089 | 0x120116 = 0x12019F, so later
    // tests need to look at file bits only.
    uint32_t out = mask & 0x0FFFFFFF;
    if (mask & 0x10000000) out |= kFileAllAccess;  // GENERIC_ALL
    if (mask & 0x20000000) out |= 0x1200A0;        // GENERIC_EXECUTE: FILE_GENERIC_EXECUTE
    if (mask & 0x40000000) out |= 0x120116;        // GENERIC_WRITE: FILE_GENERIC_WRITE
    if (mask & 0x80000000) out |= 0x120089;        // GENERIC_READ: FILE_GENERIC_READ
    return out;
}

// Takes rights either as one hexadecimal number or as a run of two-letter codes, and maps generic
// rights in both. "GRGX" gives 0x120089 | 0x1200A0 = 0x1200A9, the same mask as "0x1200a9". Empty
// text is valid and grants nothing. On false the mask may hold part of the result and must not be
// used.
bool ParseRights(const std::string& text, uint32_t& mask) {
    mask = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
        if (end == text.c_str() + 2 || *end != '\0') return false;
        mask = MapGeneric(static_cast<uint32_t>(value));
        return true;
    }
    // These codes are a separate namespace from the SID aliases: WD here is the right to change
    // the access list, while in the account field it is Everyone.
    static const std::map<std::string, uint32_t> codes = {
        {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"FA", kFileAllAccess},
        {"FR", 0x120089},   {"FW", 0x120116},   {"FX", 0x1200A0},   {"RC", 0x20000},    {"SD", kDelete},
        {"WD", 0x40000},    {"WO", 0x80000},    {"CC", 0x1},        {"DC", 0x2},        {"LC", 0x4},
        {"SW", 0x8},        {"RP", 0x10},       {"WP", 0x20},       {"DT", 0x40},       {"LO", 0x80},
        {"CR", 0x100},
    };
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto it = codes.find(text.substr(i, 2));
        if (it == codes.end()) return false;
        mask |= it->second;
    }
    mask = MapGeneric(mask);
    return true;
}

// "TYPE;FLAGS;RIGHTS;OBJECT;INHERITED_OBJECT;SID"
bool ParseEntry(const std::string& text, AccessEntry& entry, bool& skip, std::string& error) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = text.find(';', start);
        // Empty fields are kept, since the position gives a field its meaning: "A;;FA;;;SY" has
        // five semicolons and so six fields, three of them empty.
        fields.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    if (fields.size() != 6) {
        error = "an entry without its six fields: (" + text + ")";
        return false;
    }
    skip = false;
    if (fields[0] == "A") {
        entry.allow = true;
    } else if (fields[0] == "D") {
        entry.allow = false;
    } else if (fields[0] == "OA" || fields[0] == "OD" || fields[0] == "AU" || fields[0] == "AL" || fields[0] == "ML") {
        // Returns before the flags and rights are looked at, so an audit entry with codes this
        // parser does not know cannot make the whole list fail.
        skip = true;  // directory-service objects and audits: nothing a file's access turns on
        return true;
    } else {
        error = "an entry of unknown type: (" + text + ")";
        return false;
    }
    const std::string& flags = fields[1];
    if (flags.size() % 2 != 0) {
        error = "unknown entry flags: (" + text + ")";
        return false;
    }
    // Each flag is two letters, so "OICIIO" reads as OI, CI and IO. NP, ID, SA and FA are accepted
    // but not stored, as the evaluation below does not use them.
    for (size_t i = 0; i < flags.size(); i += 2) {
        const std::string f = flags.substr(i, 2);
        if (f == "OI") {
            entry.objectInherit = true;
        } else if (f == "CI") {
            entry.containerInherit = true;
        } else if (f == "IO") {
            entry.inheritOnly = true;
        } else if (f != "NP" && f != "ID" && f != "SA" && f != "FA") {
            error = "unknown entry flag " + f + ": (" + text + ")";
            return false;
        }
    }
    if (!ParseRights(fields[2], entry.mask)) {
        error = "unknown rights " + fields[2] + ": (" + text + ")";
        return false;
    }
    if (fields[5].empty()) {
        error = "an entry without its account: (" + text + ")";
        return false;
    }
    entry.sid = SidNumber(fields[5]);
    return true;
}

bool Holds(const std::vector<std::string>& sids, const std::string& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

// The first entry to mention a bit decides it, so order matters. Deny 0x2 followed by allow 0x3
// grants 0x1; allow 0x3 followed by deny 0x2 grants 0x3. Bits no matching entry mentions stay
// ungranted. The SIDs on both sides must be in SidNumber's form, because they are compared as
// text.
uint32_t Evaluate(const std::vector<const AccessEntry*>& entries, const std::vector<std::string>& sids) {
    uint32_t granted = 0, denied = 0;
    for (const AccessEntry* e : entries) {
        if (!Holds(sids, e->sid)) continue;
        if (e->allow)
            granted |= e->mask & ~denied;
        else
            denied |= e->mask & ~granted;
    }
    return granted;
}

// Names come out in ascending order of their bit, since the map is sorted by it. A needed bit
// without a name in the map goes unreported, so each caller's map has to cover its needed mask.
std::string Missing(uint32_t granted, uint32_t needed, const std::map<uint32_t, const char*>& names) {
    std::string out;
    for (const auto& [bit, name] : names) {
        if ((needed & bit) && !(granted & bit)) out += (out.empty() ? "" : ", ") + std::string(name);
    }
    return out;
}

// Three entries for the account, SYSTEM and the Administrators; the account's own once when it is
// one of the other two.
std::string ThreeEntries(const std::string& sid, const std::string& accountEntry, const std::string& otherEntry) {
    // D:P marks the list as protected, so entries of the parent directory do not flow into it.
    std::string out = "D:P";
    const std::string number = SidNumber(sid);
    // Compared by number, so an account given as S-1-5-18 is recognised as SYSTEM too. It then
    // gets otherEntry alone, which for the service image means full access instead of read and
    // execute.
    if (number != SidNumber("SY") && number != SidNumber("BA")) out += accountEntry + sid + ")";
    out += otherEntry + "SY)" + otherEntry + "BA)";
    return out;
}

// SHA-1 (FIPS 180-4), for the SIDs of virtual accounts.
std::array<uint8_t, 20> Sha1(const std::string& data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    // Padding to whole 64-byte blocks: a 0x80 byte, zeros up to 56 modulo 64, then the length in
    // bits as eight big-endian bytes. Three bytes of data fill one block; 56 bytes no longer leave
    // room for the length and take two.
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xFF);
    const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            // The message words are big-endian. The cast to uint8_t keeps a byte of 0x80 or more
            // from being sign-extended and setting the upper bits of the word.
            for (int j = 0; j < 4; ++j) w[i] = (w[i] << 8) | static_cast<uint8_t>(m[block + i * 4 + j]);
        }
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

}  // namespace

std::string VirtualAccountSid(const std::string& serviceName) {
    // S-1-5-80- and the SHA-1 of the name in capitals as UTF-16LE, read as five little-endian
    // 32-bit numbers (service names are ASCII).
    std::string utf16;
    for (char c : serviceName) {
        // Capitals are made by hand for a to z, so the process's locale cannot change the bytes
        // hashed and with them the SID.
        utf16 += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        utf16 += '\0';
    }
    const auto digest = Sha1(utf16);
    std::string sid = "S-1-5-80";
    for (int i = 0; i < 5; ++i) {
        // The digest comes as bytes, and here they are read lowest first: 01 02 03 04 gives
        // 0x04030201, printed as 67305985. The last byte is widened to uint32_t before its shift,
        // because 0x80 or more shifted by 24 would not fit an int.
        const uint32_t part = digest[i * 4] | (digest[i * 4 + 1] << 8) | (digest[i * 4 + 2] << 16) |
                              (static_cast<uint32_t>(digest[i * 4 + 3]) << 24);
        sid += '-';
        sid += std::to_string(part);
    }
    return sid;
}

// Tries the built-in accounts first, then the service's own virtual account, then a managed
// account; any other name is refused with the reason in error. On success error is left untouched.
std::optional<ServiceAccount> ResolveServiceAccount(const std::string& given, std::string& error) {
    struct WellKnown {
        const char* names[4];
        ServiceAccount account;
    };
    // The names are in lower case because the input is lowered before the comparison. LocalService
    // must stay first, since an empty name picks entry 0, and the nullptr slots are why the loop
    // checks each name before comparing it.
    static const WellKnown known[] = {
        {{"localservice", "nt authority\\localservice", "nt authority\\local service", nullptr},
         {"NT AUTHORITY\\LocalService", "LS"}},
        {{"networkservice", "nt authority\\networkservice", "nt authority\\network service", nullptr},
         {"NT AUTHORITY\\NetworkService", "NS"}},
        {{"localsystem", ".\\localsystem", "nt authority\\system", "system"}, {"LocalSystem", "SY"}},
    };
    if (given.empty()) return known[0].account;
    const std::string name = Lower(given);
    for (const auto& k : known) {
        for (const char* n : k.names) {
            if (n && name == n) return k.account;
        }
    }
    const size_t slash = given.find('\\');
    // Exactly one backslash with text on both sides. ".\name" counts as qualified; "\name",
    // "DOMAIN\" and "A\B\C" do not.
    const bool qualified = slash != std::string::npos && slash > 0 && slash + 1 < given.size() &&
                           given.find('\\', slash + 1) == std::string::npos;
    // A virtual account is a service's own: its SID follows from the name, so it is known before
    // the service is registered.
    if (qualified && Lower(given.substr(0, slash)) == "nt service") {
        if (Lower(given.substr(slash + 1)) == Lower(kServiceName))
            return ServiceAccount{std::string("NT SERVICE\\") + kServiceName, VirtualAccountSid(kServiceName)};
        error = "the virtual account '" + given + "' is another service's; this service's own is NT SERVICE\\" +
                kServiceName;
        return std::nullopt;
    }
    // The size check asks for at least one character between the backslash and the dollar sign:
    // "DOM\a$" passes, "DOM\$" does not. The SID is left empty, as it cannot be worked out from
    // the name the way a virtual account's can.
    if (qualified && given.back() == '$' && given.size() > slash + 2) return ServiceAccount{given, ""};
    error = "the account '" + given +
            "' logs on with a password, which 'service install' does not take (it would be kept with the "
            "service and would have to be changed with it whenever it expires); choose LocalService (the "
            "default), NetworkService, LocalSystem, the service's virtual account NT SERVICE\\pbxlink-host or a "
            "managed service "
            "account DOMAIN\\NAME$, or set the account and its password afterwards in the service's properties";
    return std::nullopt;
}

std::string DataDirectorySddl(const std::string& sid) {
    // 0x1201BF: list, add file, add folder, read and write extended attributes and attributes,
    // traverse, read the access list, synchronize; neither delete-child nor delete, nor the access
    // list's change. The inherit-only entry gives the account whatever is made below.
    const std::string number = SidNumber(sid);
    std::string out = "D:P";
    // The account gets two entries: limited rights on the directory itself, and full rights that
    // apply only to what is created inside. It can thus delete its own files without holding
    // delete-child on the directory. SYSTEM and the Administrators need neither, as their own
    // entries already give full access at both levels.
    if (number != SidNumber("SY") && number != SidNumber("BA"))
        out += "(A;;0x1201bf;;;" + sid + ")(A;OICIIO;FA;;;" + sid + ")";
    return out + "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

// For LS this gives "D:P(A;;FA;;;LS)(A;;FA;;;SY)(A;;FA;;;BA)". A file has no children, so no entry
// carries inheritance flags.
std::string DataFileSddl(const std::string& sid) { return ThreeEntries(sid, "(A;;FA;;;", "(A;;FA;;;"); }

// 0x1200A9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
std::string ServiceImageSddl(const std::string& sid) { return ThreeEntries(sid, "(A;;0x1200a9;;;", "(A;;FA;;;"); }

// Keeps two cases apart that look alike: without a D: part the list is marked as not present,
// which the functions below read as full access, while "D:" with no entries is a present list that
// grants nothing. The result is nullopt only for malformed text, with error set.
std::optional<AccessList> ParseDaclSddl(const std::string& sddl, std::string& error) {
    AccessList list;
    // The D: part runs to the next part (O:, G:, S:) or the end; parts outside entries only.
    size_t at = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i + 1 < sddl.size(); ++i) {
        // Depth keeps text inside an entry's parentheses from being taken for the start of the
        // part. In "O:BAG:SYD:P(A;;FA;;;SY)" the D after SY is found at depth 0.
        if (sddl[i] == '(') ++depth;
        if (sddl[i] == ')') --depth;
        if (depth == 0 && sddl[i] == 'D' && sddl[i + 1] == ':') {
            at = i + 2;
            break;
        }
    }
    if (at == std::string::npos) {
        list.present = false;  // no DACL was given
        return list;
    }
    size_t i = at;
    std::string flags;
    while (i < sddl.size() && sddl[i] != '(' && !(i + 1 < sddl.size() && sddl[i + 1] == ':')) flags += sddl[i++];
    if (flags.find("NO_ACCESS_CONTROL") != std::string::npos) {
        list.present = false;
        return list;
    }
    // Flags run up to the first parenthesis or to a letter followed by a colon, which begins the
    // next part. "PAI" therefore counts as protected and "AI" does not.
    list.isProtected = flags.find('P') != std::string::npos;
    while (i < sddl.size() && sddl[i] == '(') {
        const size_t close = sddl.find(')', i);
        if (close == std::string::npos) {
            error = "an entry without its closing parenthesis";
            return std::nullopt;
        }
        AccessEntry entry;
        bool skip = false;
        if (!ParseEntry(sddl.substr(i + 1, close - i - 1), entry, skip, error)) return std::nullopt;
        // Entries are appended in the order they were written, which Evaluate depends on.
        if (!skip) list.entries.push_back(entry);
        i = close + 1;
    }
    // After the last entry only the end or another part such as "S:" may follow; anything else is
    // an error, so a list is not judged on a half-read text.
    if (i < sddl.size() && !(i + 1 < sddl.size() && sddl[i + 1] == ':')) {
        error = "unexpected text after the entries: " + sddl.substr(i);
        return std::nullopt;
    }
    return list;
}

// The SIDs the rights are judged against: the account, Everyone, Authenticated Users, Users and
// the service group, in numeric form. Only SYSTEM also gets the Administrators. A right granted
// solely through some other group is therefore reported as missing.
std::vector<std::string> ServiceTokenSids(const std::string& accountSid) {
    const std::string own = SidNumber(accountSid);
    std::vector<std::string> sids = {own, SidNumber("WD"), SidNumber("AU"), SidNumber("BU"), SidNumber("SU")};
    if (own == SidNumber("SY")) sids.push_back(SidNumber("BA"));
    return sids;
}

uint32_t GrantedRights(const AccessList& list, const std::vector<std::string>& sids) {
    if (!list.present) return kFileAllAccess;
    std::vector<const AccessEntry*> applying;
    for (const auto& e : list.entries) {
        // Inherit-only entries say nothing about the object that carries them. With
        // DataDirectorySddl's list the account's full-access entry is left out here, and its
        // rights on the directory come from 0x1201bf alone.
        if (!e.inheritOnly) applying.push_back(&e);
    }
    return Evaluate(applying, sids);
}

// Predicts the access list of a file not yet made, from the directory's object-inherit entries.
// Inherit-only ones count here, unlike in GrantedRights, while an entry with only CI reaches
// subdirectories and is passed over. If there are entries to inherit but none matches the SIDs,
// the result is 0.
uint32_t RightsOnNewFiles(const AccessList& list, const std::vector<std::string>& sids) {
    if (!list.present) return kFileAllAccess;
    std::vector<const AccessEntry*> inherited;
    for (const auto& e : list.entries) {
        if (e.objectInherit) inherited.push_back(&e);
    }
    // Nothing to inherit: the new file gets the creating process's default, its own full control.
    if (inherited.empty()) return kFileAllAccess;
    // CREATOR OWNER stands for the process that makes the file.
    std::vector<std::string> withCreator = sids;
    // Lets an entry such as "(A;OICIIO;FA;;;CO)" count for the account, which owns the files it
    // makes.
    withCreator.push_back(kCreatorOwner);
    return Evaluate(inherited, withCreator);
}

// Checks the directory itself and the files to be made in it separately, since either may fail
// alone. An empty result means neither check found a right missing.
std::string DataDirectoryProblem(const AccessList& directory, const std::string& accountSid, const std::string& who,
                                 const std::string& what) {
    const auto sids = ServiceTokenSids(accountSid);
    static const std::map<uint32_t, const char*> onDirectory = {
        {kFileListDirectory, "list it"}, {kFileAddFile, "make files in it"}, {kFileTraverse, "pass through it"}};
    static const std::map<uint32_t, const char*> onFiles = {
        {0x0001, "read"}, {0x0002, "write"}, {0x0004, "append to"}, {kDelete, "delete"}};
    std::string problem;
    const std::string dir = Missing(GrantedRights(directory, sids), kFileListDirectory | kFileAddFile | kFileTraverse,
                                    onDirectory);
    if (!dir.empty()) problem = who + " may not " + dir + " (" + what + ")";
    const std::string files = Missing(RightsOnNewFiles(directory, sids), 0x0001 | 0x0002 | 0x0004 | kDelete, onFiles);
    // Continues the first sentence if there is one: "X may not list it (D); nor delete the files
    // it makes in D". Otherwise it starts its own with who.
    if (!files.empty())
        problem += (problem.empty() ? who + " may not " : "; nor ") + files + " the files it makes in " + what;
    return problem;
}

// Asks only for read and write on the existing file, not for append or delete as for new files. As
// with the directory, an empty result means nothing is missing.
std::string DataFileProblem(const AccessList& file, const std::string& accountSid, const std::string& who,
                            const std::string& what) {
    static const std::map<uint32_t, const char*> names = {{0x0001, "read"}, {0x0002, "write"}};
    const std::string missing = Missing(GrantedRights(file, ServiceTokenSids(accountSid)), 0x0001 | 0x0002, names);
    return missing.empty() ? "" : who + " may not " + missing + " " + what;
}

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// Message texts read with expat in Windows-1250, and the cutter that finds them in received text.
#include "trace/message.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>

#include "common/xml_text.h"
#include "trace/trace_file.h"

namespace pbxtrace {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    const char first = Lower(needle[0]);
    if (first == needle[0] && (first < 'a' || first > 'z')) {
        // A first character without case ('<'): found by memchr, the rest compared where it is.
        const char* const begin = hay.data();
        const char* const last = begin + hay.size() - needle.size();  // the last place it can start
        for (const char* p = begin + from; p <= last;) {
            p = static_cast<const char*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
            if (!p) break;
            if (EqualNoCase(std::string_view(p, needle.size()), needle)) return static_cast<size_t>(p - begin);
            ++p;
        }
        return std::string_view::npos;
    }
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (Lower(hay[i]) != first) continue;
        if (EqualNoCase(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// The C library's reading of a decimal number: blanks, a sign, digits up to the first other
// character; none gives 0.
int64_t CDecimal(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
int64_t CDecimal(std::string_view text) {
    char small[32];
    if (text.size() >= sizeof small) return CDecimal(std::string(text));
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = 0;
    return std::strtoll(small, nullptr, 10);
}

// Code points of the 256 bytes; the five undefined ones go to a private-use point of their own,
// so that the parser takes every byte and each comes back unchanged.
constexpr uint32_t kPrivateBase = 0xF700;

struct CodePage {
    std::array<int, 256> points{};
    std::unordered_map<uint32_t, unsigned char> bytes;
};

const CodePage& Cp1250() {
    static const CodePage page = [] {
        CodePage p;
        for (int b = 0; b < 256; ++b) {
            const std::string u = ToUtf8(std::string(1, static_cast<char>(b)));
            const auto* s = reinterpret_cast<const unsigned char*>(u.data());
            uint32_t cp = s[0];
            if (u.size() == 2) cp = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
            if (u.size() == 3) cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
            if (UndefinedInCp1250(static_cast<unsigned char>(b))) cp = kPrivateBase + static_cast<uint32_t>(b);
            p.points[b] = static_cast<int>(cp);
            p.bytes[cp] = static_cast<unsigned char>(b);
        }
        return p;
    }();
    return page;
}

int XMLCALL Cp1250Encoding(void*, const XML_Char*, XML_Encoding* info) {
    const auto& page = Cp1250();
    for (int b = 0; b < 256; ++b) info->map[b] = page.points[b];
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// The parser's UTF-8 back to the wire's bytes; a character the code page lacks (a numeric
// reference) becomes '?'.
std::string BackToCp1250(const char* utf8) {
    const auto& page = Cp1250();
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    while (*s) {
        if (*s < 0x80) {
            out += static_cast<char>(*s++);
            continue;
        }
        uint32_t cp = *s;
        int extra = 0;
        if (cp >= 0xF0)
            cp &= 0x07, extra = 3;
        else if (cp >= 0xE0)
            cp &= 0x0F, extra = 2;
        else if (cp >= 0xC0)
            cp &= 0x1F, extra = 1;
        ++s;
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) cp = cp << 6 | (*s & 0x3Fu);
        auto it = page.bytes.find(cp);
        out += it == page.bytes.end() ? '?' : static_cast<char>(it->second);
    }
    return out;
}

struct Reading {
    XML_Parser parser = nullptr;
    Message* message = nullptr;
    int depth = 0;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& r = *static_cast<Reading*>(data);
    const int depth = r.depth++;
    if (depth == 0) {
        if (!EqualNoCase(name, "Msg")) r.message->error = std::string("the element is <") + name + ">, not <Msg>";
        for (const XML_Char** a = attrs; a[0]; a += 2) {
            if (EqualNoCase(a[0], "Command")) {
                r.message->command = BackToCp1250(a[1]);
            } else if (EqualNoCase(a[0], "Sequence")) {
                r.message->hasSequence = true;
                r.message->sequence = CDecimal(BackToCp1250(a[1]));
            }
        }
        return;
    }
    if (depth != 1 || !EqualNoCase(name, "Data")) return;  // the driver looks at nothing else
    std::string field, value;
    for (const XML_Char** a = attrs; a[0]; a += 2) {
        if (EqualNoCase(a[0], "Field"))
            field = BackToCp1250(a[1]);
        else if (EqualNoCase(a[0], "Value"))
            value = BackToCp1250(a[1]);
    }
    r.message->fields.emplace_back(std::move(field), std::move(value));
}

void XMLCALL OnEnd(void* data, const XML_Char*) { static_cast<Reading*>(data)->depth--; }

bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':';
}

// What can be made of a text the parser refused: the attributes of its <Msg ...> tag and of
// every <Data ...> tag, quoted either way.
void LenientScan(std::string_view text, Message& m) {
    for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        size_t i = lt + 1;
        size_t nameEnd = i;
        while (nameEnd < text.size() && NameChar(text[nameEnd])) ++nameEnd;
        const std::string_view tag = text.substr(i, nameEnd - i);
        const bool msg = EqualNoCase(tag, "Msg"), isData = EqualNoCase(tag, "Data");
        if (!msg && !isData) continue;
        std::string field, value;
        i = nameEnd;
        while (i < text.size() && text[i] != '>' && text[i] != '<') {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
            size_t an = i;
            while (an < text.size() && NameChar(text[an])) ++an;
            if (an == i) {
                ++i;
                continue;
            }
            const std::string_view attr = text.substr(i, an - i);
            i = an;
            while (i < text.size() && text[i] == ' ') ++i;
            if (i >= text.size() || text[i] != '=') continue;
            ++i;
            while (i < text.size() && text[i] == ' ') ++i;
            if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
            const char quote = text[i++];
            const size_t close = text.find(quote, i);
            if (close == std::string_view::npos) break;
            const std::string v = pbxtools::XmlUnescape(text.substr(i, close - i));
            i = close + 1;
            if (msg && EqualNoCase(attr, "Command"))
                m.command = v;
            else if (msg && EqualNoCase(attr, "Sequence")) {
                m.hasSequence = true;
                m.sequence = CDecimal(v);
            } else if (isData && EqualNoCase(attr, "Field"))
                field = v;
            else if (isData && EqualNoCase(attr, "Value"))
                value = v;
        }
        if (isData) m.fields.emplace_back(std::move(field), std::move(value));
    }
}

// What each byte may be in the plain form: a letter, a digit (in a name after its first
// character), a character of a double-quoted value (printable ASCII but '"', '<' and '&').
enum : unsigned char { kLetter = 1, kDigit = 2, kValue = 4 };

const std::array<unsigned char, 256>& PlainKinds() {
    static const std::array<unsigned char, 256> kinds = [] {
        std::array<unsigned char, 256> k{};
        for (int c = 0x20; c <= 0x7E; ++c)
            if (c != '"' && c != '<' && c != '&') k[c] |= kValue;
        for (int c = 'a'; c <= 'z'; ++c) k[c] |= kLetter;
        for (int c = 'A'; c <= 'Z'; ++c) k[c] |= kLetter;
        for (int c = '0'; c <= '9'; ++c) k[c] |= kDigit;
        return k;
    }();
    return kinds;
}

// The plain form nearly every message of the line has: "<Msg" and "<Data ... />" elements whose
// attributes are each one blank, a name of letters and digits and a double-quoted value of
// printable ASCII without '<', '&' or '"', no name twice in an element, nothing between the
// elements, and "</Msg>" at the end. Such a text is well-formed XML, and the parser would give
// exactly what is read here; anything else is left to the parser. False: not in the plain form
// (m is then untouched but for its fields, which the caller clears).
bool ReadPlain(std::string_view text, Message& m) {
    size_t i = 0;
    const auto literal = [&](std::string_view what) {
        if (text.substr(i, what.size()) != what) return false;
        i += what.size();
        return true;
    };
    const auto& kind = PlainKinds();
    const auto kindAt = [&](size_t at) { return kind[static_cast<unsigned char>(text[at])]; };
    // The attributes of one tag up to its end ('>' or "/>"), each handed to take(name, value).
    const auto attributes = [&](auto&& take) {
        size_t nameAt[16], nameSize[16];  // the names so far, to find one given twice
        size_t count = 0;
        while (i < text.size() && text[i] == ' ') {
            ++i;
            const size_t name = i;
            if (i < text.size() && (kindAt(i) & kLetter))  // a letter first, then letters and digits
                for (++i; i < text.size() && (kindAt(i) & (kLetter | kDigit));) ++i;
            if (i == name || count == 16) return false;
            const std::string_view n = text.substr(name, i - name);
            for (size_t k = 0; k < count; ++k)
                if (text.substr(nameAt[k], nameSize[k]) == n) return false;  // the parser refuses a name given twice
            nameAt[count] = name;
            nameSize[count++] = n.size();
            if (!literal("=\"")) return false;
            const size_t value = i;
            while (i < text.size() && (kindAt(i) & kValue)) ++i;
            if (i == text.size() || text[i] != '"') return false;
            take(n, text.substr(value, i - value));
            ++i;
        }
        return true;
    };
    if (!literal("<Msg")) return false;
    if (!attributes([&](std::string_view name, std::string_view value) {
            if (EqualNoCase(name, "Command")) {
                m.command.assign(value);
            } else if (EqualNoCase(name, "Sequence")) {
                m.hasSequence = true;
                m.sequence = CDecimal(value);
            }
        }))
        return false;
    if (!literal(">")) return false;
    m.fields.reserve(8);
    while (literal("<Data")) {
        std::string field, value;
        if (!attributes([&](std::string_view name, std::string_view v) {
                if (EqualNoCase(name, "Field"))
                    field.assign(v);
                else if (EqualNoCase(name, "Value"))
                    value.assign(v);
            }))
            return false;
        if (!literal("/>")) return false;
        m.fields.emplace_back(std::move(field), std::move(value));
    }
    return literal("</Msg>") && i == text.size();
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::optional<std::string> Message::Field(std::string_view name) const {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (EqualNoCase(it->first, name)) return it->second;
    return std::nullopt;
}

bool Message::Is(std::string_view name) const { return EqualNoCase(command, name); }

struct MessageDecoder::Parser {
    XML_Parser xml = nullptr;
    unsigned long salt = 0;
};

MessageDecoder::MessageDecoder() : parser_(new Parser) {
    parser_->xml = XML_ParserCreate("windows-1250");
    // The salt of the parser's hash tables, drawn once: a reset parser would draw it anew.
    std::random_device random;
    parser_->salt = static_cast<unsigned long>(random()) << 16 ^ random();
    if (parser_->salt == 0) parser_->salt = 1;
}

MessageDecoder::~MessageDecoder() {
    if (parser_->xml) XML_ParserFree(parser_->xml);
    delete parser_;
}

Message MessageDecoder::Decode(std::string_view text, bool keepText) {
    Message m;
    if (ReadPlain(text, m)) {
        if (keepText) m.text.assign(text);
        return m;
    }
    return DecodeByParser(text, keepText);
}

Message MessageDecoder::DecodeByParser(std::string_view text, bool keepText) {
    Message m;
    if (keepText) m.text.assign(text);
    Reading r;
    r.message = &m;
    r.parser = parser_->xml;
    // A text of ASCII alone (most of the line's) reads the same in UTF-8, which the parser knows
    // without building the code page's tables for every message.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (r.parser == nullptr || !XML_ParserReset(r.parser, ascii ? "UTF-8" : "windows-1250")) {
        m.error = "out of memory for the XML parser";
        LenientScan(text, m);
        return m;
    }
    XML_SetHashSalt(r.parser, parser_->salt);
    XML_SetUnknownEncodingHandler(r.parser, &Cp1250Encoding, nullptr);
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, &OnStart, &OnEnd);
    const bool parsed = XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        m.error = std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(r.parser)) + " at column " +
                  std::to_string(XML_GetCurrentColumnNumber(r.parser) + 1);
        const std::string error = m.error;
        m = Message{};
        if (keepText) m.text.assign(text);
        m.error = error;
        LenientScan(text, m);
    }
    return m;
}

Message DecodeMessage(std::string_view text) {
    thread_local MessageDecoder decoder;
    return decoder.Decode(text);
}

// Cuts what pending_ holds with text after it: each piece handed to out(message, text) as a view
// into pending_; the place from which pending_ is to be kept.
template <class Out>
void MessageCutter::Cut(std::string_view text, Out&& out) {
    constexpr size_t kKept = 64 * 1024;  // what the driver keeps of a started message
    const auto drop = [&](std::string_view dropped) {
        if (dropped.find_first_not_of(" \t\r\n") != std::string_view::npos) out(false, dropped);
    };
    pending_.append(text);
    const std::string_view all(pending_);
    size_t from = 0, keep = 0;
    for (;;) {
        const size_t start = FindNoCase(all, "<Msg ", from);
        if (start == std::string::npos) {
            // Keep what could still become "<Msg " with the next text.
            const size_t kept = std::min<size_t>(4, all.size() - from);
            drop(all.substr(from, all.size() - from - kept));
            keep = all.size() - kept;
            break;
        }
        drop(all.substr(from, start - from));
        const size_t end = FindNoCase(all, "</Msg>", start + 5);
        // A second start before the end: the driver drops the text before it as damaged.
        const size_t restart = FindNoCase(all, "<Msg ", start + 5);
        if (restart != std::string::npos && (end == std::string::npos || restart < end)) {
            drop(all.substr(start, restart - start));
            from = restart;
            continue;
        }
        if (end == std::string::npos) {
            keep = start;
            if (all.size() - start > kKept) {
                const size_t later = FindNoCase(all, "<Msg ", all.size() - kKept);
                keep = later == std::string::npos ? all.size() : later;
                drop(all.substr(start, keep - start));
            }
            break;
        }
        out(true, all.substr(start, end + 6 - start));
        from = end + 6;
    }
    keep_ = keep;
}

void MessageCutter::Feed(std::string_view text, std::vector<Piece>& out) {
    Cut(text, [&](bool message, std::string_view piece) { out.push_back({message, std::string(piece)}); });
    pending_.erase(0, keep_);
}

void MessageCutter::Feed(std::string_view text, std::vector<PieceView>& out) {
    // The text is cut on the heap, not in the string's own small buffer, which a swap would copy.
    constexpr size_t kOnTheHeap = 64;
    if (pending_.capacity() < kOnTheHeap) pending_.reserve(kOnTheHeap);
    Cut(text, [&](bool message, std::string_view piece) { out.push_back({message, piece}); });
    // The views stay in the bytes cut; only what is kept is copied.
    cut_.swap(pending_);
    pending_.assign(cut_, keep_, std::string::npos);
}

}  // namespace pbxtrace

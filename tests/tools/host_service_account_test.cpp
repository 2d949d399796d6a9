// SPDX-License-Identifier: MIT
// The Windows service's account and its data directory's access lists, the parts that need no
// Windows: which accounts `service install --account` takes, the SDDL it sets, and what an access
// list as Windows writes it back grants the service's process.
#include <gtest/gtest.h>

#include <string>

#include "host/service_account.h"

namespace {

using pbxhost::AccessList;
using pbxhost::ParseDaclSddl;

AccessList Parsed(const std::string& sddl) {
    std::string error;
    auto list = ParseDaclSddl(sddl, error);
    EXPECT_TRUE(list) << sddl << ": " << error;
    return list ? *list : AccessList{};
}

TEST(ServiceAccount, TakesOnlyAccountsThatNeedNoPassword) {
    struct Case {
        const char* given;
        const char* name;  // nullptr: refused
        const char* sid;
    };
    const Case cases[] = {
        {"", "NT AUTHORITY\\LocalService", "LS"},
        {"LocalService", "NT AUTHORITY\\LocalService", "LS"},
        {"nt authority\\local service", "NT AUTHORITY\\LocalService", "LS"},
        {"NT AUTHORITY\\NetworkService", "NT AUTHORITY\\NetworkService", "NS"},
        {"networkservice", "NT AUTHORITY\\NetworkService", "NS"},
        {"LocalSystem", "LocalSystem", "SY"},
        {".\\LocalSystem", "LocalSystem", "SY"},
        {"NT AUTHORITY\\SYSTEM", "LocalSystem", "SY"},
        // The service's own virtual account, whose SID follows from its name; a managed service
        // account keeps its name, and Windows looks up its SID.
        {"NT SERVICE\\pbxlink-host", "NT SERVICE\\pbxlink-host",
         "S-1-5-80-2967161966-2098013547-266503223-1725319442-1331938355"},
        {"nt service\\PBXLINK-HOST", "NT SERVICE\\pbxlink-host",
         "S-1-5-80-2967161966-2098013547-266503223-1725319442-1331938355"},
        {"HOTEL\\svc-pbx$", "HOTEL\\svc-pbx$", ""},
        // Accounts of people and the like log on with a password.
        {"HOTEL\\frontdesk", nullptr, nullptr},
        {"Administrator", nullptr, nullptr},
        {".\\pbxlink", nullptr, nullptr},
        {"NT SERVICE\\", nullptr, nullptr},
        {"NT SERVICE\\TrustedInstaller", nullptr, nullptr},
        {"HOTEL\\$", nullptr, nullptr},
        {"\\svc$", nullptr, nullptr},
        {"A\\B\\svc$", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto account = pbxhost::ResolveServiceAccount(c.given, error);
        if (!c.name) {
            EXPECT_FALSE(account) << c.given;
            EXPECT_TRUE(error.find("logs on with a password") != std::string::npos ||
                        error.find("is another service's; this service's own is NT SERVICE\\pbxlink-host") !=
                            std::string::npos)
                << error;
            EXPECT_NE(error.find(c.given), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(account) << c.given << ": " << error;
        EXPECT_EQ(account->name, c.name) << c.given;
        EXPECT_EQ(account->sid, c.sid) << c.given;
    }
}

TEST(ServiceAccount, VirtualAccountSidsAreThoseWindowsDerives) {
    // As `sc showsid` names them: the first is Windows's own TrustedInstaller's.
    EXPECT_EQ(pbxhost::VirtualAccountSid("TrustedInstaller"),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    EXPECT_EQ(pbxhost::VirtualAccountSid("trustedinstaller"), pbxhost::VirtualAccountSid("TrustedInstaller"));
    EXPECT_EQ(pbxhost::VirtualAccountSid("pbxlink-host"),
              "S-1-5-80-2967161966-2098013547-266503223-1725319442-1331938355");
}

TEST(ServiceAccessLists, GiveTheAccountSystemAndAdministratorsOnlyAndNothingInherited) {
    for (const char* sid : {"LS", "NS", "S-1-5-80-1234-5678"}) {
        for (const std::string& sddl :
             {pbxhost::DataDirectorySddl(sid), pbxhost::DataFileSddl(sid), pbxhost::ServiceImageSddl(sid)}) {
            const AccessList list = Parsed(sddl);
            EXPECT_TRUE(list.isProtected) << sddl;
            std::string account = sid;
            if (account == "LS") account = "S-1-5-19";
            if (account == "NS") account = "S-1-5-20";
            for (const auto& e : list.entries) {
                EXPECT_TRUE(e.allow) << sddl;
                EXPECT_TRUE(e.sid == account || e.sid == "S-1-5-18" || e.sid == "S-1-5-32-544") << sddl;
            }
            // Nobody else: a user of the machine gets nothing.
            EXPECT_EQ(pbxhost::GrantedRights(list, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4"}), 0u) << sddl;
            EXPECT_EQ(pbxhost::GrantedRights(list, {"S-1-5-32-544"}), pbxhost::kFileAllAccess) << sddl;
            EXPECT_EQ(pbxhost::GrantedRights(list, {"S-1-5-18"}), pbxhost::kFileAllAccess) << sddl;
        }
    }
    // LocalSystem is SYSTEM: its entry is not written twice.
    EXPECT_EQ(pbxhost::DataDirectorySddl("SY"), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(pbxhost::DataFileSddl("SY"), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

TEST(ServiceAccessLists, LetTheAccountUseItsDataButNotChangeTheProgramCopy) {
    const auto sids = pbxhost::ServiceTokenSids("LS");
    const AccessList dir = Parsed(pbxhost::DataDirectorySddl("LS"));
    EXPECT_EQ(pbxhost::DataDirectoryProblem(dir, "LS", "LocalService", "D"), "");
    const uint32_t onDir = pbxhost::GrantedRights(dir, sids);
    EXPECT_TRUE(onDir & pbxhost::kFileAddFile);
    EXPECT_TRUE(onDir & pbxhost::kFileAddSubdirectory);
    // It cannot delete what it did not make, such as the program's copy, through the directory...
    EXPECT_FALSE(onDir & pbxhost::kFileDeleteChild);
    EXPECT_FALSE(onDir & pbxhost::kDelete);
    // ... but has full control of what is made there.
    EXPECT_EQ(pbxhost::RightsOnNewFiles(dir, sids), pbxhost::kFileAllAccess);

    const AccessList image = Parsed(pbxhost::ServiceImageSddl("LS"));
    const uint32_t onImage = pbxhost::GrantedRights(image, sids);
    EXPECT_EQ(onImage & 0x0001u, 0x0001u);  // read
    EXPECT_EQ(onImage & 0x0020u, 0x0020u);  // execute
    EXPECT_EQ(onImage & (0x0002u | 0x0004u | pbxhost::kDelete | 0x40000u | 0x80000u), 0u);
    EXPECT_EQ(pbxhost::DataFileProblem(Parsed(pbxhost::DataFileSddl("LS")), "LS", "LocalService", "D\\hotel.db"), "");
}

TEST(ServiceAccessLists, TellWhyTheAccountCannotUseADirectoryAsWindowsWritesItsList) {
    struct Case {
        const char* sddl;
        const char* account;
        const char* problem;  // a part of it; empty: none
    };
    const Case cases[] = {
        // SYSTEM and the Administrators only: LocalService may do nothing there.
        {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "LS", "may not list it, make files in it, pass through it"},
        // As under Program Files: the users read and run, and inherit no more.
        {"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)", "LS", "may not make files in it"},
        {"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)", "LS",
         "nor write, append to, delete the files it makes"},
        // Everyone, or no list at all, or no DACL part: anything goes.
        {"D:(A;OICI;FA;;;WD)", "LS", ""},
        {"D:NO_ACCESS_CONTROL", "LS", ""},
        {"O:BAG:SY", "LS", ""},
        {"D:(A;OICI;FA;;;AU)S:(AU;SAFA;FA;;;WD)", "NS", ""},
        // An empty list lets nobody in.
        {"D:P", "LS", "may not list it"},
        // Taken in order: a denial first stays, a denial after the allowance changes nothing.
        {"D:P(D;OICI;FW;;;LS)(A;OICI;FA;;;WD)", "LS", "may not make files in it"},
        {"D:P(A;OICI;FA;;;WD)(D;OICI;FW;;;LS)", "LS", ""},
        // Nothing inheritable: a new file gets its maker's full control.
        {"D:P(A;;FA;;;LS)", "LS", ""},
        // CREATOR OWNER stands for the service's process on what it makes.
        {"D:P(A;;0x1201bf;;;LS)(A;OICIIO;GA;;;CO)", "LS", ""},
        {"D:P(A;;0x1201bf;;;LS)(A;OICIIO;GR;;;CO)", "LS", "may not write, append to, delete the files"},
        // Inherit-only entries do not apply to the directory itself.
        {"D:P(A;OICIIO;FA;;;LS)", "LS", "may not list it"},
        // A looked-up account's SID is matched by its number; LocalService is not it.
        {"D:P(A;OICI;FA;;;S-1-5-21-11-22-33-1001)", "S-1-5-21-11-22-33-1001", ""},
        {"D:P(A;OICI;FA;;;S-1-5-21-11-22-33-1001)", "LS", "may not list it"},
        // The groups every service holds, and the Administrators for LocalSystem only.
        {"D:P(A;OICI;FA;;;BU)", "LS", ""},
        {"D:P(A;OICI;FA;;;SU)", "NS", ""},
        {"D:P(A;OICI;FA;;;BA)", "SY", ""},
        {"D:P(A;OICI;FA;;;BA)", "NS", "may not list it"},
        // Rights in letters or in hexadecimal, generic ones mapped to the file rights.
        {"D:P(A;OICI;CCDCLCSWRPWPDTLOCRSDRC;;;LS)", "LS", ""},
        {"D:P(A;OICI;0x10000000;;;LS)", "LS", ""},
        {"D:P(A;OICI;GRGX;;;LS)", "LS", "may not make files in it"},
    };
    for (const auto& c : cases) {
        const std::string problem = pbxhost::DataDirectoryProblem(Parsed(c.sddl), c.account, "the account",
                                                                  "the data directory D");
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.sddl << " for " << c.account;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.sddl << " for " << c.account << ": " << problem;
            EXPECT_EQ(problem.rfind("the account may not ", 0), 0u) << problem;
        }
    }
    // The database itself must be readable and writable.
    EXPECT_NE(pbxhost::DataFileProblem(Parsed("D:P(A;;FR;;;LS)"), "LS", "LocalService", "the database D")
                  .find("LocalService may not write the database D"),
              std::string::npos);
    EXPECT_NE(pbxhost::DataFileProblem(Parsed("D:P(A;;FA;;;SY)"), "LS", "LocalService", "the database D")
                  .find("may not read, write"),
              std::string::npos);
}

TEST(ServiceAccessLists, RefuseTextThatIsNoAccessList) {
    const char* cases[] = {
        "D:(A;;FA;;LS)",       // five fields
        "D:(X;;FA;;;LS)",      // no such entry type
        "D:(A;;ZZ;;;LS)",      // no such right
        "D:(A;;0xZ1;;;LS)",    // no hexadecimal number
        "D:(A;QQ;FA;;;LS)",    // no such flag
        "D:(A;;FA;;;)",        // no account
        "D:(A;;FA;;;LS",       // no closing parenthesis
        "D:(A;;FA;;;LS)junk",  // something after the entries
    };
    for (const char* sddl : cases) {
        std::string error;
        EXPECT_FALSE(ParseDaclSddl(sddl, error)) << sddl;
        EXPECT_FALSE(error.empty()) << sddl;
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The Windows service's account and its data directory's access list: which accounts it may run
// as, the access lists `service install` sets (as SDDL), and what an access list read back grants
// the account. No Win32 call here, so that all of it can be tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pbxhost {

// The account the service runs as.
struct ServiceAccount {
    std::string name;  // as CreateServiceW takes it, e.g. "NT AUTHORITY\\LocalService"
    // Its SID as SDDL writes it: "LS", "NS", "SY", "S-1-5-80-..." for the virtual account; empty
    // for an account Windows must look up (LookupAccountNameW) on the machine.
    std::string sid;
};

// The account `service install --account NAME` names; empty: NT AUTHORITY\LocalService. Only
// accounts that log on without a password: LocalService, NetworkService, LocalSystem (each also
// as "NT AUTHORITY\..." or ".\LocalSystem"), the service's virtual account "NT SERVICE\pbxlink-host"
// (Windows 7 and later) and a managed service account "DOMAIN\NAME$". Any other account is
// refused with the reason in error: its password would have to be stored with the service and
// changed with it.
std::optional<ServiceAccount> ResolveServiceAccount(const std::string& given, std::string& error);

// The SID of the virtual account NT SERVICE\<serviceName>, as Windows derives it from the name.
std::string VirtualAccountSid(const std::string& serviceName);

// The access lists of the service's files, for the account's SID (an SDDL alias or "S-1-...").
// Each is protected (P): nothing is inherited from above, so no Users or Everyone entry.
// The data directory: SYSTEM and the Administrators in full; the account may list it and make
// files and folders in it but not delete or replace what it did not make, and has full control of
// everything made there (the database's journals, the trace files, the lock).
std::string DataDirectorySddl(const std::string& sid);
// The database made at install: full control for the three.
std::string DataFileSddl(const std::string& sid);
// The service's copy of the program in the data directory: the account may read and run it only.
std::string ServiceImageSddl(const std::string& sid);

// Access rights of files and directories, as Win32 numbers them.
inline constexpr uint32_t kFileListDirectory = 0x0001;  // FILE_READ_DATA on a file
inline constexpr uint32_t kFileAddFile = 0x0002;        // FILE_WRITE_DATA on a file
inline constexpr uint32_t kFileAddSubdirectory = 0x0004;
inline constexpr uint32_t kFileTraverse = 0x0020;
inline constexpr uint32_t kFileDeleteChild = 0x0040;
inline constexpr uint32_t kDelete = 0x10000;
inline constexpr uint32_t kFileAllAccess = 0x1F01FF;

// One entry of an access list.
struct AccessEntry {
    bool allow = true;  // A, else D
    bool objectInherit = false, containerInherit = false, inheritOnly = false;
    uint32_t mask = 0;  // generic rights mapped to the file rights
    std::string sid;    // "S-1-..."; an SDDL alias is turned into its number
};

// A DACL; present false is no DACL at all, which lets everyone do everything.
struct AccessList {
    bool present = true;
    bool isProtected = false;
    std::vector<AccessEntry> entries;
};

// The D: part of a security descriptor's SDDL (ConvertSecurityDescriptorToStringSecurityDescriptor
// writes it); nothing, with the reason in error, when it cannot be read.
std::optional<AccessList> ParseDaclSddl(const std::string& sddl, std::string& error);

// The SIDs a service process of the account holds (S-1-... each): its own and the groups every
// service's token carries (Everyone, Authenticated Users, Users, SERVICE), and the Administrators
// for LocalSystem.
std::vector<std::string> ServiceTokenSids(const std::string& accountSid);

// The rights the list grants a process holding these SIDs on the object itself, entries taken in
// order as Windows takes them: a right denied before it is allowed stays denied.
uint32_t GrantedRights(const AccessList& list, const std::vector<std::string>& sids);
// The same for a file made in a directory of this list, by the entries it inherits (the creator's
// full control when none is inherited).
uint32_t RightsOnNewFiles(const AccessList& list, const std::vector<std::string>& sids);

// Why a service process of the account cannot use the data directory of this list (who names the
// account, what the directory): empty when it can list it, make files there and read, write and
// delete what it made.
std::string DataDirectoryProblem(const AccessList& directory, const std::string& accountSid, const std::string& who,
                                 const std::string& what);
// Why it cannot read and write the existing file of this list; empty when it can.
std::string DataFileProblem(const AccessList& file, const std::string& accountSid, const std::string& who,
                            const std::string& what);

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// The mode of every file the host makes beside its database (the database and its WAL and
// shared-memory files, the lock, the state file, the reserve, the charge journal and what is set
// aside from it). They name guests and their calls, so they are the owner's alone (0600)
// unless their directory is meant to be shared with its group: setgid and open to its group
// (such as 2770, the service's state directory), where each new one is 0660 and, through the
// setgid bit, the directory's group's, so that an operator in that group may use them. Never
// anyone else's. SQLite gives the WAL and shared-memory files the database's own mode.
#pragma once

#include <string>

namespace pbxhost {

// True when dir is setgid and grants its group read, write and search.
bool DirectoryGrantsGroup(const std::string& dir);

// 0660 when the directory of path grants its group access, else 0600.
unsigned NewFileMode(const std::string& path);

// The bits of mode that nobody should have on an existing file at path (others' always, the
// group's unless the directory grants them); 0 when it is as it should be.
unsigned LooseModeBits(const std::string& path, unsigned mode);

// What keeps this account from the database at path, in words, when the system's permissions
// do: "cannot open the database PATH: permission denied" (with the directory that may not be
// entered, or the file that may not be read or written, and its owner, group and mode); empty
// when they let it (a database that is not there is no permission problem). write: the account
// is to write it too, which needs its WAL files or the right to make them in its directory.
std::string DatabasePermissionProblem(const std::string& path, bool write);

// "permission denied" when errno-like code is EACCES or EPERM, else the system's words.
std::string AccessErrorText(int code);

#ifndef _WIN32
// open(2) with O_CREAT in flags: a file this call makes is given NewFileMode(path) whatever the
// umask; one that was there keeps its mode. With O_EXCL in flags, an existing file is an error
// (EEXIST) as with open. -1 with errno set on failure.
int OpenCreating(const std::string& path, int flags);
#endif

}  // namespace pbxhost

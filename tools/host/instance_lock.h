// SPDX-License-Identifier: MIT
// One `run` per database: a lock on the database file itself, so that the file is served once
// whatever name it is reached by (a second path through a bind mount, a symbolic link above
// it), held for the life of the process and released by the system when the process ends,
// however it ends. A database with more than one hard link is refused. The lock on the file
// beside it ("<database>.lock", holding the holder's PID as text for the message of a second
// `run`) is taken too, so that hosts of earlier releases, which know only that one, stay out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pbxhost {

class InstanceLock {
public:
    // Takes the lock of the database. Null when another process holds it (holderPid then says
    // which, or 0 when unknown; error empty), or when the database has more than one name or the
    // lock cannot be made (error says why). Creates an empty database file when there is none.
    static std::unique_ptr<InstanceLock> Acquire(const std::string& database, int64_t& holderPid, std::string& error);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    InstanceLock() = default;
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// True when some process holds the database's lock (a `run` serves it); pid of the holder when
// known, else 0. Takes and drops the lock itself when it is free, so it never blocks a `run`
// for longer than that. Ask it while this process has no SQLite connection to the database:
// closing any descriptor of the file drops the process's POSIX record locks on it, SQLite's too.
bool InstanceRunning(const std::string& database, int64_t& pid);

}  // namespace pbxhost

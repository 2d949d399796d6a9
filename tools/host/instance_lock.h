// One `run` per database: an advisory lock on a file beside the database ("<database>.lock"),
// held for the life of the process and released by the system when the process ends, however
// it ends. The file holds the holder's PID as text, for the message of a second `run`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pbxhost {

class InstanceLock {
public:
    // Takes the lock of the database. Null when another process holds it (holderPid then says
    // which, or 0 when unknown; error empty) or when the lock file cannot be made (error says why).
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
// for longer than that.
bool InstanceRunning(const std::string& database, int64_t& pid);

}  // namespace pbxhost

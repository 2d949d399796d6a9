// SPDX-License-Identifier: MIT
// What ends the line's wait for a byte early besides the byte itself: a stop the host asks for,
// and a write to the database by another program (the front desk queueing a request), so that
// an idle host can wait long and still answer both at once.
#pragma once

#include <memory>
#include <string>

namespace pbxhost {

class LineWake {
public:
    virtual ~LineWake() = default;

    // From any thread: the wait in progress, or else the next one, ends at once.
    virtual void Wake() = 0;
    // True when writes to the database's write-ahead log end the wait.
    virtual bool WatchesDatabase() const = 0;

    struct Woken {
        bool line = false;      // the line has bytes, or has closed or failed
        bool database = false;  // the database's write-ahead log was written or closed after writing
        bool woken = false;     // Wake was called
    };
    // Waits at most waitMs for the line's descriptor to be readable, a Wake or, when watchDatabase,
    // a write to the database; all are reported when they come together. Nothing set: the time ran
    // out. Writes not watched for are kept for the next wait that watches.
    virtual Woken Wait(int lineHandle, int waitMs, bool watchDatabase) = 0;
};

// The system's wake for the database at dbPath (an eventfd and an inotify watch of the database's
// directory, on Linux). Without a watch (warning says why) it still ends waits on Wake. Null where
// the system has none (Windows): the line then waits on its own, and the host looks for itself.
std::unique_ptr<LineWake> MakeLineWake(const std::string& dbPath, std::string& warning);

}  // namespace pbxhost

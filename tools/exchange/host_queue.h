// SPDX-License-Identifier: MIT
// The reference host's request queue as the replay fills it: the recorded CheckIn and CheckOut
// become requests of the host's database, which its running `run` hands to the driver.
#pragma once

#include <memory>
#include <string>

#include "exchange/replay_engine.h"

namespace pbxhost {
class Store;
}

namespace pbxsim {

class HostQueue {
public:
    // The database `pbxlink-host run` serves; it must exist and be the host's.
    static std::unique_ptr<HostQueue> Open(const std::string& path, std::string& error);
    ~HostQueue();
    HostQueue(const HostQueue&) = delete;
    HostQueue& operator=(const HostQueue&) = delete;

    // Queues the request carrying its guest, as the front desk's checkin and checkout do; the
    // guest table is left alone, so a room's occupancy on the recorded day need not be known.
    bool Queue(const ReplayRequest& request, std::string& error);

private:
    explicit HostQueue(std::unique_ptr<pbxhost::Store> store);
    std::unique_ptr<pbxhost::Store> store_;
};

}  // namespace pbxsim

// SPDX-License-Identifier: MIT
// Queueing requests into the reference host's database, through the host's own store.
#include "exchange/host_queue.h"

#include "host/store.h"

namespace pbxsim {

HostQueue::HostQueue(std::unique_ptr<pbxhost::Store> store) : store_(std::move(store)) {}

HostQueue::~HostQueue() = default;

std::unique_ptr<HostQueue> HostQueue::Open(const std::string& path, std::string& error) {
    bool notOurs = false;
    auto store = pbxhost::Store::OpenServed(path, true, error, notOurs);
    if (store) return std::unique_ptr<HostQueue>(new HostQueue(std::move(store)));
    error = notOurs ? path + " is not a pbxlink host's database (start pbxlink-host run on it first)"
                    : "cannot open the host's database " + path + ": " + error +
                          " (start pbxlink-host run on it first: only run creates it)";
    return nullptr;
}

bool HostQueue::Queue(const ReplayRequest& r, std::string& error) {
    // The names are Windows-1250 bytes, stored as the host stores them.
    const pbxhost::Guest guest{r.room, r.guestNumber, r.firstName, r.lastName, r.language};
    if (store_->QueueRequest(r.code, guest, error)) return true;
    error = "cannot queue a request: " + error;
    return false;
}

}  // namespace pbxsim

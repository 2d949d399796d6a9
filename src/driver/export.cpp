// SPDX-License-Identifier: MIT
// The library's one export and the driver-wide state it works on.
#include "driver/run.h"

namespace {

// Created empty when the library is loaded; shared by every call of Run in the process.
pbx::DriverState g_driverState;

}  // namespace

extern "C" PBXLINK_EXPORT int32_t PBXLINK_CALL Run(const HostInterface* host) {
    if (host == nullptr) return 0;
    try {
        return pbx::RunDriver(*host, g_driverState, pbx::SystemPlatform());
    } catch (...) {
        return 0;  // nothing may cross into the host
    }
}

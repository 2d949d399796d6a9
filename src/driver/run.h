// SPDX-License-Identifier: MIT
// Run and the supervision loop: the driver's only main loop.
#pragma once

#include <cstdint>

#include "driver/state.h"
#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbx {

// Keeps the link alive until the host asks to stop; always returns 0.
int32_t RunDriver(const HostInterface& record, DriverState& state, Platform& os);

}  // namespace pbx

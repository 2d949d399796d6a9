// SPDX-License-Identifier: MIT
// The driver's common result scale. The values are the documented wire values.
#pragma once

#include <cstdint>

namespace pbx {

enum Result : int32_t {
    kFatal = -1,       // the host reported a fatal line error, or a stop request cut a request short
    kOk = 0,           // success, or nothing to do
    kNothing = 1,      // no complete message, no acknowledgement in time, an answer that did not fit
    kRefused = 2,      // the exchange refused the driver's message
    kWriteFailed = 3,  // the host could not write the message
};

// What ReadByte and WriteBytes answer on a fatal line error.
constexpr int32_t kHostFatalLineError = -99;

}  // namespace pbx

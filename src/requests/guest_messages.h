// Check-in and check-out messages: tell the exchange about a guest's arrival or departure
// and wait for its answer.
#pragma once

#include <cstdint>
#include <string>

#include "driver/host.h"
#include "driver/results.h"
#include "driver/state.h"

namespace pbx {

// "CheckIn" with Room, GuestNo, FirstName, LastName, Language, Date and Time.
Result SendCheckIn(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest);

// "CheckOut" with Room, GuestNo, Date and Time.
Result SendCheckOut(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest);

}  // namespace pbx

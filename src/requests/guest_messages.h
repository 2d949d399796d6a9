// Check-in and check-out messages: tell the exchange about a guest's arrival or departure
// and wait for its answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/results.h"
#include "driver/state.h"

namespace pbx {

// "CheckIn" with Room, GuestNo, FirstName, LastName, Language, Date and Time. Both sends give 3
// without writing anything, after the event of LogNotSentForWantOfMemory, when memory runs out
// while the message is composed: a message goes out with all its data or not at all.
Result SendCheckIn(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest);

// "CheckOut" with Room, GuestNo, Date and Time.
Result SendCheckOut(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest);

// "Nije poslano: nedovoljno memorije za <room>", or without the room when even that text cannot
// be made (a null room, or no memory for the text).
void LogNotSentForWantOfMemory(Host& host, const std::string* room) noexcept;

}  // namespace pbx

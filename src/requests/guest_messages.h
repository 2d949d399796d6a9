// SPDX-License-Identifier: MIT
// Check-in and check-out messages: tell the exchange about a guest's arrival or departure
// and wait for its answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/results.h"
#include "core/activity.h"
#include "link/await_ack.h"
#include "link/numbering.h"
#include "link/receive.h"

namespace pbx {

// What a message of the driver's own needs of the parts below it: the numbering it takes its
// Sequence from, the reader its answer comes through, the activity clock it sets, and what the
// layer above does with the exchange's other messages meanwhile.
struct Outgoing {
    FrameReader& reader;
    Numbering& numbering;
    ActivityClock& activity;
    MessageHandler& others;
};

// "CheckIn" with Room, GuestNo, FirstName, LastName, Language, Date and Time. Both sends give 3
// without writing anything, after the event of LogNotSentForWantOfMemory, when memory runs out
// while the message is composed: a message goes out with all its data or not at all.
Result SendCheckIn(Host& host, const Outgoing& link, const std::string& room, const GuestRecord& guest);

// "CheckOut" with Room, GuestNo, Date and Time.
Result SendCheckOut(Host& host, const Outgoing& link, const std::string& room, const GuestRecord& guest);

// "Nije poslano: nedovoljno memorije za <room>", or without the room when even that text cannot
// be made (a null room, or no memory for the text).
void LogNotSentForWantOfMemory(Host& host, const std::string* room) noexcept;

}  // namespace pbx

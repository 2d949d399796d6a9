// SPDX-License-Identifier: MIT
// Check-in and check-out messages.
#include "requests/guest_messages.h"

#include <new>

#include "core/datetime.h"
#include "link/composer.h"
#include "pbxlink/texts.h"

namespace pbx {
namespace {

enum class Names { Sent, Left };

// Room and guest number, the names and language on check-in, then the date and the time, each
// read from the local clock when its element is built (the date first).
std::string Compose(Host& host, const char* command, int32_t sequence, const std::string& room,
                    const GuestRecord& guest, Names names) {
    ElementList elements = {
        FormatDataElement("Room", room, "String"),
        FormatDataElement("GuestNo", PbxStringText(&guest.GuestNumber), "String"),
    };
    if (names == Names::Sent) {
        elements.push_back(FormatDataElement("FirstName", PbxStringText(&guest.FirstName), "String"));
        elements.push_back(FormatDataElement("LastName", PbxStringText(&guest.LastName), "String"));
        elements.push_back(FormatDataElement("Language", PbxStringText(&guest.Language), "String"));
    }
    elements.push_back(FormatDataElement("Date", FormatDate(host.Os().LocalNow()), "Date"));
    elements.push_back(FormatDataElement("Time", FormatTime(host.Os().LocalNow()), "Date"));
    return ComposeMessage(command, sequence, elements);
}

// The Sequence is taken first and stays used when the write fails.
Result SendGuestMessage(Host& host, const Outgoing& link, const char* command, const std::string& room,
                        const GuestRecord& guest, Names names) {
    link.activity.Touch(host.Os().MonotonicMs());
    const int32_t sequence = link.numbering.Take();
    std::string message;
    try {
        message = Compose(host, command, sequence, room, guest, names);
    } catch (const std::bad_alloc&) {
        LogNotSentForWantOfMemory(host, &room);  // never a message with part of its data
        return kWriteFailed;
    }
    // Until its answer has come, the message's number may still be answered late (a fatal write
    // may have sent part of it; an allocation failure may cut the wait short).
    link.numbering.AwaitAnswer(sequence);
    const Result written = host.SendMessage(message);
    if (written == kWriteFailed) link.numbering.Answered(sequence);  // nothing went out
    if (written != kOk) return written;
    const Result answer = AwaitAcknowledgement(host, link.reader, link.numbering, sequence, link.others);
    if (answer == kOk || answer == kRefused) link.numbering.Answered(sequence);
    return answer;
}

}  // namespace

void LogNotSentForWantOfMemory(Host& host, const std::string* room) noexcept {
    std::string text;
    try {
        if (room) text = PBX_EVENT_NOT_SENT_NO_MEMORY_FOR + *room;
    } catch (const std::bad_alloc&) {
        // The fixed text below, which needs no memory.
    }
    try {
        host.LogEvent(text.empty() ? PBX_EVENT_NOT_SENT_NO_MEMORY : text.c_str());
    } catch (...) {
        // A host whose event log fails is not told; the request is still completed.
    }
}

Result SendCheckIn(Host& host, const Outgoing& link, const std::string& room, const GuestRecord& guest) {
    return SendGuestMessage(host, link, "CheckIn", room, guest, Names::Sent);
}

Result SendCheckOut(Host& host, const Outgoing& link, const std::string& room, const GuestRecord& guest) {
    return SendGuestMessage(host, link, "CheckOut", room, guest, Names::Left);
}

}  // namespace pbx

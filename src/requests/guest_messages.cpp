// Check-in and check-out messages.
#include "requests/guest_messages.h"

#include "driver/datetime.h"
#include "link/await_ack.h"
#include "link/composer.h"

namespace pbx {
namespace {

enum class Names { Sent, Left };

// Room and guest number, the names and language on check-in, then the date and the time, each
// read from the local clock when its element is built (the date first). The Sequence is taken
// first and stays used when the write fails.
Result SendGuestMessage(Host& host, DriverState& state, const char* command, const std::string& room,
                        const GuestRecord& guest, Names names) {
    state.ActivityClock = host.Os().MonotonicMs();
    const int32_t sequence = NextSequence(state);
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

    const std::string message = FormatMessage(command, sequence, elements);
    // Until its answer has come, the message's number may still be answered late (a fatal write
    // may have sent part of it; an allocation failure may cut the wait short).
    const bool outstandingBefore = state.AnswerOutstanding;
    state.AnswerOutstanding = true;
    const Result written = host.SendMessage(message);
    if (written == kWriteFailed) state.AnswerOutstanding = outstandingBefore;  // nothing went out
    if (written != kOk) return written;
    const Result answer = AwaitAcknowledgement(host, state, sequence);
    if (answer == kOk || answer == kRefused) state.AnswerOutstanding = outstandingBefore;
    return answer;
}

}  // namespace

Result SendCheckIn(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest) {
    return SendGuestMessage(host, state, "CheckIn", room, guest, Names::Sent);
}

Result SendCheckOut(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest) {
    return SendGuestMessage(host, state, "CheckOut", room, guest, Names::Left);
}

}  // namespace pbx

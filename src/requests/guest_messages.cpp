// Check-in and check-out messages.
#include "requests/guest_messages.h"

#include "driver/datetime.h"
#include "link/await_ack.h"
#include "link/composer.h"

namespace pbx {
namespace {

// The date and the time each read the local clock when their element is built, date first.
void AppendDateAndTime(Host& host, ElementList& elements) {
    elements.push_back(FormatDataElement("Date", FormatDate(host.Os().LocalNow()), "Date"));
    elements.push_back(FormatDataElement("Time", FormatTime(host.Os().LocalNow()), "Date"));
}

// Writes the message and waits for its answer. The Sequence stays used when the write fails.
Result SendAndAwait(Host& host, DriverState& state, const char* command, int32_t sequence,
                    const ElementList& elements) {
    const Result written = host.SendMessage(FormatMessage(command, sequence, elements));
    if (written != kOk) return written;
    return AwaitAcknowledgement(host, state, sequence);
}

}  // namespace

Result SendCheckIn(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest) {
    state.ActivityClock = host.Os().MonotonicMs();
    const int32_t sequence = NextSequence(state);
    ElementList elements = {
        FormatDataElement("Room", room, "String"),
        FormatDataElement("GuestNo", PbxStringText(&guest.GuestNumber), "String"),
        FormatDataElement("FirstName", PbxStringText(&guest.FirstName), "String"),
        FormatDataElement("LastName", PbxStringText(&guest.LastName), "String"),
        FormatDataElement("Language", PbxStringText(&guest.Language), "String"),
    };
    AppendDateAndTime(host, elements);
    return SendAndAwait(host, state, "CheckIn", sequence, elements);
}

Result SendCheckOut(Host& host, DriverState& state, const std::string& room, const GuestRecord& guest) {
    state.ActivityClock = host.Os().MonotonicMs();
    const int32_t sequence = NextSequence(state);
    ElementList elements = {
        FormatDataElement("Room", room, "String"),
        FormatDataElement("GuestNo", PbxStringText(&guest.GuestNumber), "String"),
    };
    AppendDateAndTime(host, elements);
    return SendAndAwait(host, state, "CheckOut", sequence, elements);
}

}  // namespace pbx

// The front desk's and the operator's commands: views of the store, readable while `run` writes.
#include "host/commands.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/cp1250.h"
#include "host/signals.h"
#include "host/store.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <csignal>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

using pbxtools::Cp1250ToUtf8;
using pbxtools::Utf8ToCp1250;

void Fail(const std::string& message) { std::fprintf(stderr, "pbxlink-host: %s\n", message.c_str()); }

std::unique_ptr<Store> OpenStore(const Options& o, Store::Mode mode) {
    std::string error;
    auto store = Store::Open(o.database, mode, error);
    if (!store) Fail(error);
    return store;
}

// A name as the exchange and the store will hold it; nothing when Windows-1250 cannot.
std::optional<std::string> ToCodePage(const std::string& what, const std::string& utf8) {
    std::string offending;
    auto converted = Utf8ToCp1250(utf8, &offending);
    if (!converted)
        Fail("the " + what + " '" + utf8 + "' cannot be written in Windows-1250, the exchange's code page (" +
             offending + " has no place in it)");
    return converted;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Money(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

bool ProcessAlive(int64_t pid) {
#ifdef _WIN32
    (void)pid;
    return true;
#else
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#endif
}

}  // namespace

int CheckInCommand(const Options& o) {
    auto first = ToCodePage("first name", o.firstName);
    auto last = ToCodePage("last name", o.lastName);
    if (!first || !last) return kExitFailure;
    auto store = OpenStore(o, Store::Mode::Create);
    if (!store) return kExitFailure;
    Guest guest{o.room, o.guestNumber, *first, *last, o.language};
    int64_t id = 0;
    Guest occupant;
    switch (store->CheckIn(guest, id, &occupant)) {
        case Store::DeskResult::Queued:
            std::printf("queued check-in of %s %s (guest %s) into room %s, request %lld\n", o.firstName.c_str(),
                        o.lastName.c_str(), o.guestNumber.c_str(), o.room.c_str(), static_cast<long long>(id));
            return 0;
        case Store::DeskResult::RoomOccupied:
            Fail("room " + o.room + " is occupied by guest " + occupant.guestNumber + " (" +
                 Cp1250ToUtf8(occupant.firstName) + " " + Cp1250ToUtf8(occupant.lastName) + "); check it out first");
            return kExitFailure;
        default:
            Fail("could not queue the check-in: " + store->LastError());
            return kExitFailure;
    }
}

int CheckOutCommand(const Options& o) {
    auto store = OpenStore(o, Store::Mode::Create);
    if (!store) return kExitFailure;
    int64_t id = 0;
    Guest leaving;
    switch (store->CheckOut(o.room, id, &leaving)) {
        case Store::DeskResult::Queued:
            std::printf("queued check-out of %s %s (guest %s) from room %s, request %lld\n",
                        Cp1250ToUtf8(leaving.firstName).c_str(), Cp1250ToUtf8(leaving.lastName).c_str(),
                        leaving.guestNumber.c_str(), o.room.c_str(), static_cast<long long>(id));
            return 0;
        case Store::DeskResult::RoomEmpty:
            Fail("nobody is checked in to room " + o.room);
            return kExitFailure;
        default:
            Fail("could not queue the check-out: " + store->LastError());
            return kExitFailure;
    }
}

int EventsCommand(const Options& o) {
    auto store = OpenStore(o, Store::Mode::Existing);
    if (!store) return kExitFailure;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.follow) CatchStopSignals();
    int64_t last = 0;
    int limit = o.limit;
    do {
        for (const auto& e : store->Events(last, limit)) {
            std::string text = Cp1250ToUtf8(e.text);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::printf("%s  %s\n", FormatOleDate(e.at).c_str(), text.c_str());
            last = e.id;
        }
        limit = 0;
    } while (o.follow && !WaitForStopSignal(250));
    return 0;
}

int ChargesCommand(const Options& o) {
    auto store = OpenStore(o, Store::Mode::Existing);
    if (!store) return kExitFailure;
    auto charges = store->Charges();
    if (o.csv) {
        std::printf("id,call_time,calling_number,called_number,duration_seconds,impulses,charge,posted_at\n");
        for (const auto& c : charges)
            std::printf("%lld,%s,%s,%s,%lld,%d,%s,%s\n", static_cast<long long>(c.id),
                        c.callTimeStatus == 0 ? FormatOleDate(c.callTime).c_str() : "",
                        CsvField(Cp1250ToUtf8(c.callingNumber)).c_str(),
                        CsvField(Cp1250ToUtf8(c.calledNumber)).c_str(),
                        static_cast<long long>(std::llround(c.durationDays * 86400.0)), c.impulses,
                        Money(c.charge).c_str(), c.postedAt.c_str());
        return 0;
    }
    std::printf("%-19s  %-8s  %-16s  %9s  %8s  %10s\n", "call time", "room", "called", "duration", "impulses",
                "charge");
    double total = 0;
    for (const auto& c : charges) {
        std::printf("%-19s  %-8s  %-16s  %9s  %8d  %10s\n",
                    c.callTimeStatus == 0 ? FormatOleDate(c.callTime).c_str() : "(invalid)",
                    Cp1250ToUtf8(c.callingNumber).c_str(), Cp1250ToUtf8(c.calledNumber).c_str(),
                    FormatDuration(std::llround(c.durationDays * 86400.0)).c_str(), c.impulses,
                    Money(c.charge).c_str());
        total += c.charge;
    }
    std::printf("%zu call(s), total %s\n", charges.size(), Money(total).c_str());
    return 0;
}

int AlarmsCommand(const Options& o) {
    auto store = OpenStore(o, Store::Mode::Existing);
    if (!store) return kExitFailure;
    for (const auto& a : store->Alarms())
        std::printf("%s  %s\n", a.at.c_str(), a.failed ? "alarm ON  (link to the exchange failed)"
                                                       : "alarm off (link normal)");
    return 0;
}

int StatusCommand(const Options& o) {
    auto store = OpenStore(o, Store::Mode::Existing);
    if (!store) return kExitFailure;
    LinkStatus s = store->Status();
    if (s.state.empty()) {
        std::printf("link:   never started\n");
    } else {
        std::string running;
        if (s.state != "stopped" && !ProcessAlive(s.pid)) running = " (but the host that ran it is gone)";
        std::printf("link:   %s%s%s since %s%s\n", s.state.c_str(), s.detail.empty() ? "" : " - ", s.detail.c_str(),
                    s.since.c_str(), running.c_str());
    }
    std::printf("alarm:  %s\n", s.alarm < 0 ? "never raised" : s.alarm ? "ON (link to the exchange failed)" : "off");
    std::printf("queue:  %lld pending request(s)\n", static_cast<long long>(s.queueLength));
    if (s.lastEvent) {
        std::string text = Cp1250ToUtf8(s.lastEvent->text);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("last event: %s  %s\n", FormatOleDate(s.lastEvent->at).c_str(), text.c_str());
    } else {
        std::printf("last event: none\n");
    }
    return 0;
}

}  // namespace pbxhost

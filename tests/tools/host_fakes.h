// SPDX-License-Identifier: MIT
// Stand-ins for the host runtime's line, clock and administrator's log in unit tests: a line that
// is always open and never has a byte, a clock that moves only when the code under test sleeps or
// the test says, and an event sink that keeps what the Event Log would get.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/runtime.h"

namespace pbxtoolstest {

class NullLine : public pbxhost::Line {
public:
    bool Open(std::string&) override { return true; }
    void Close() override {}
    int Read(unsigned char*, int, int, std::string&) override { return 0; }
    bool WriteAll(const char*, size_t, std::string&) override { return true; }
    std::string Describe() const override { return "null"; }
};

// A wake whose waits end as the test scripted them (then by running out), each with the time it
// was given; passed to waited, which a test's clock may move by.
class FakeWake : public pbxhost::LineWake {
public:
    void Wake() override { ++wakes; }
    bool WatchesDatabase() const override { return watches; }
    Woken Wait(int, int waitMs, bool watchDatabase) override {
        waits.push_back(waitMs);
        watched.push_back(watchDatabase);
        if (!results.empty()) {
            Woken w = results.front();
            results.pop_front();
            return w;
        }
        if (waited) waited(waitMs);
        return {};
    }
    bool watches = true;
    std::deque<Woken> results;
    std::vector<int> waits;
    std::vector<bool> watched;  // whether each wait watched the database
    std::function<void(int)> waited;
    int wakes = 0;
};

class StepClock : public pbxhost::Clock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
    int64_t now = 5000;
};

// Each entry as ReportEventW would get it: its type and its text in UTF-16. Reported to from now
// on, until it goes.
class RecordingEventSink : public pbxhost::EventSink {
public:
    struct Entry {
        pbxhost::EventLogType type;
        std::u16string text;
        bool operator==(const Entry& other) const { return type == other.type && text == other.text; }
    };
    RecordingEventSink() { pbxhost::SetEventSink(this); }
    ~RecordingEventSink() override { pbxhost::SetEventSink(nullptr); }
    RecordingEventSink(const RecordingEventSink&) = delete;
    RecordingEventSink& operator=(const RecordingEventSink&) = delete;

    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> held(lock_);
        return entries_;
    }

protected:
    void Write(pbxhost::EventLogType type, const std::u16string& text) override {
        std::lock_guard<std::mutex> held(lock_);
        entries_.push_back({type, text});
    }

private:
    std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace pbxtoolstest

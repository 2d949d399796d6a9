// SPDX-License-Identifier: MIT
// Stand-ins for the host runtime's line and clock in unit tests: a line that is always open and
// never has a byte, and a clock that moves only when the code under test sleeps or the test says.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace pbxtoolstest

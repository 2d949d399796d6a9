// SPDX-License-Identifier: MIT
// Stand-ins for the host runtime's line and clock in unit tests: a line that is always open and
// never has a byte, and a clock that moves only when the code under test sleeps or the test says.
#pragma once

#include <cstdint>
#include <string>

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

class StepClock : public pbxhost::Clock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
    int64_t now = 5000;
};

}  // namespace pbxtoolstest

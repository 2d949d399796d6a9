// SPDX-License-Identifier: MIT
// Check-ins and check-outs while memory runs out: every allocation the driver makes while it serves
// one request fails in turn, the C heap of the host's string objects included. A request goes out
// with all its data or not at all, and then with the failure logged. A binary of its own: it
// replaces the allocator and wraps malloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "requests/dispatcher.h"
#include "support/driver_fixture.h"

extern "C" void* __real_malloc(size_t size);

namespace {

// Counts the driver's allocations while armed; the one numbered failAt fails. Allocations made
// inside the host's callbacks are the host's and never fail.
struct Switch {
    bool armed = false;
    int hostDepth = 0;
    long count = 0;
    long failAt = -1;
    bool failed = false;
    bool Next() {
        if (!armed || hostDepth > 0 || count++ != failAt) return false;
        failed = true;
        return true;
    }
} gSwitch;

void* Allocate(size_t size) {
    if (gSwitch.Next()) throw std::bad_alloc();
    void* p = __real_malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" void* __wrap_malloc(size_t size) { return gSwitch.Next() ? nullptr : __real_malloc(size); }

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using pbxtest::Texts;

// The scripted host's record with every callback marked as host code.
const HostInterface* gInner = nullptr;

template <typename Fn>
struct HostCode;
template <typename R, typename... A>
struct HostCode<R(PBXLINK_CALL*)(A...)> {
    template <R (PBXLINK_CALL* HostInterface::*Slot)(A...)>
    static R PBXLINK_CALL Call(A... args) {
        ++gSwitch.hostDepth;
        const R result = (gInner->*Slot)(args...);
        --gSwitch.hostDepth;
        return result;
    }
};
#define PBXTEST_HOST_CODE(slot) record.slot = &HostCode<decltype(record.slot)>::Call<&HostInterface::slot>

HostInterface Guarded(const HostInterface& inner) {
    gInner = &inner;
    HostInterface record = inner;
    PBXTEST_HOST_CODE(LookupGuest);
    PBXTEST_HOST_CODE(FetchRequest);
    PBXTEST_HOST_CODE(CompleteRequest);
    PBXTEST_HOST_CODE(SetRequestStatus);
    PBXTEST_HOST_CODE(ReadByte);
    PBXTEST_HOST_CODE(WriteBytes);
    PBXTEST_HOST_CODE(StopRequested);
    PBXTEST_HOST_CODE(PostCallCharge);
    PBXTEST_HOST_CODE(LogEvent);
    PBXTEST_HOST_CODE(SetLinkAlarm);
    PBXTEST_HOST_CODE(PollLink);
    PBXTEST_HOST_CODE(ResetLink);
    return record;
}

struct Served {
    bool escaped = false;  // std::bad_alloc left ProcessRequest (the loop catches it)
    Texts writes, events;
    size_t completed = 0;
};

// One check-in or check-out of room 101, answered positively, with allocation failAt failing.
Served Serve(const char* code, long failAt, bool& failed) {
    pbxtest::ScriptedHost host;
    pbxtest::FakePlatform os;
    pbx::DriverState state;
    host.guests["101"] = {"7", "Ana", "Horvat", ""};  // no language: the driver puts "EN"
    host.queue.push_back({code, "101"});
    host.onWrite = [&](const std::string& text) {
        if (text.find("Command=\"Check") != std::string::npos)
            host.DeliverFrame(pbxtest::ExchangeAck(pbxtest::SequenceOf(text)));
    };
    const HostInterface record = Guarded(host.Record());
    pbx::Host facade(record, os);
    Served served;
    gSwitch = {};
    gSwitch.failAt = failAt;
    gSwitch.armed = true;
    try {
        pbxtest::ProcessRequest(facade, state);
    } catch (const std::bad_alloc&) {
        served.escaped = true;
    }
    failed = gSwitch.failed;
    gSwitch = {};
    served.writes = host.writes;
    served.events = host.EventTexts();
    served.completed = host.completed.size();
    return served;
}

TEST(RequestAllocationFailures, ARequestGoesOutWithAllItsDataOrNotAtAllAndIsCompletedOnce) {
    struct Case {
        const char* code;
        std::string data;  // the data elements a sent message must carry
    } cases[] = {
        {"66",
         "<Data Field=\"Room\" Value=\"101\"/><Data Field=\"GuestNo\" Value=\"7\"/>"
         "<Data Field=\"FirstName\" Value=\"Ana\"/><Data Field=\"LastName\" Value=\"Horvat\"/>"
         "<Data Field=\"Language\" Value=\"EN\"/>"},
        {"77", "<Data Field=\"Room\" Value=\"101\"/><Data Field=\"GuestNo\" Value=\"7\"/>"},
    };
    for (const auto& c : cases) {
        long notSent = 0;
        long n = 0;
        for (;; ++n) {
            bool failed = false;
            const Served s = Serve(c.code, n, failed);
            const std::string at = std::string(c.code) + ", allocation " + std::to_string(n);
            EXPECT_EQ(s.completed, 1u) << at;
            Texts messages;
            for (const auto& w : s.writes)
                if (w.find("Command=\"Check") != std::string::npos) messages.push_back(w);
            if (!failed) {  // past the driver's last allocation: the usual service
                ASSERT_EQ(messages.size(), 1u) << at;
                EXPECT_EQ(s.events.back(), "Primljen je ACK") << at;
                break;
            }
            if (messages.empty()) {
                ++notSent;
                // The failure is logged, with the room when that text could still be made.
                ASSERT_FALSE(s.events.empty()) << at;
                EXPECT_TRUE(s.events.back() == "Nije poslano: nedovoljno memorije za 101" ||
                            s.events.back() == "Nije poslano: nedovoljno memorije")
                    << at << ": " << s.events.back();
                EXPECT_FALSE(s.escaped) << at;
                continue;
            }
            ASSERT_EQ(messages.size(), 1u) << at;
            EXPECT_NE(messages[0].find(c.data), std::string::npos) << at << ": " << messages[0];
        }
        EXPECT_GT(notSent, 0) << c.code << ": no allocation before the write failed";
        EXPECT_GT(n, 3) << c.code;
    }
}

}  // namespace

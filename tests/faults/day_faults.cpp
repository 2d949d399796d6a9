// SPDX-License-Identifier: MIT
// The hotel day replayed once for every failure each callback can answer at each of its calls,
// and once for every allocation of the driver failing in turn; after each replay the day is
// checked whole. A binary of its own: it replaces the allocator and wraps the C heap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "support/hotel_day.h"

extern "C" {
// Under the linker's --wrap option these names reach the C library's own malloc and free. Calling
// them here keeps a block taken by operator new from also passing through a wrapped malloc.
void* __real_malloc(size_t size);
void __real_free(void* block);
}

namespace {

using pbxtest::hotel::gAllocation;

// Asks gAllocation first, so an allocation chosen to fail throws before the heap is touched and
// leaves nothing to free. Otherwise it must return a real block or throw, as operator new may not
// return null.
void* Allocate(size_t size) {
    if (gAllocation.Next()) throw std::bad_alloc();
    // malloc(0) may answer null, which the next line would take for exhausted memory, so a request
    // for 0 bytes becomes one for 1.
    void* p = __real_malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The counterpart of Allocate for over-aligned types. It asks the same counter, so both kinds of
// allocation share one numbering.
void* AllocateAligned(size_t size, std::align_val_t alignment) {
    if (gAllocation.Next()) throw std::bad_alloc();
    void* p = nullptr;
    // posix_memalign refuses an alignment that is not a multiple of the pointer size, so a smaller
    // one is raised: with 8-byte pointers, 4 becomes 8. It reports failure through its return
    // value, and its blocks can be given to free.
    if (posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(alignment)), size != 0 ? size : 1) != 0)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow form has to turn the exception into null. It is noexcept, so a bad_alloc that
// escaped would end the process instead of showing how the caller deals with null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
// Over-aligned nothrow requests need the same translation from exception to null.
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
// These deletes can all end in one free because both malloc and posix_memalign give blocks that
// free accepts. Size and alignment are therefore ignored, and a null pointer is harmless. A new
// form that took its memory from elsewhere would need its own delete.
void operator delete(void* p) noexcept { __real_free(p); }
void operator delete[](void* p) noexcept { __real_free(p); }
void operator delete(void* p, size_t) noexcept { __real_free(p); }
void operator delete[](void* p, size_t) noexcept { __real_free(p); }
// The language calls the nothrow forms of delete itself when a constructor throws after a nothrow
// new.
void operator delete(void* p, const std::nothrow_t&) noexcept { __real_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __real_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __real_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __real_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __real_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __real_free(p); }

namespace {

using pbxtest::hotel::Callback;
using pbxtest::hotel::CallbackName;
using pbxtest::hotel::DayRecord;
using pbxtest::hotel::Entry;
using pbxtest::hotel::PlayScriptedDay;

using CallLog = std::vector<std::pair<Callback, int32_t>>;

// Every answer but the usual one that a callback can give where the driver acts on it; the
// callbacks whose result the driver ignores answer -99 once, to show that it is ignored.
std::vector<int32_t> FailureAnswers(Callback callback) {
    switch (callback) {
        // The 1 stands for every answer other than 0 and -99, which SameAsClean treats as one
        // class.
        case Callback::ReadByte: return {-99, 1};
        // Two answers because a write has two ways to fail: -99 is fatal, while another non-zero
        // answer such as 5 is an ordinary write failure.
        case Callback::WriteBytes: return {-99, 5};
        // -1 is what the clean-day test counts as an outage and 1 as a recovery, so each poll is
        // replayed with the link going down and with it coming back.
        case Callback::PollLink: return {-1, 1};
        case Callback::FetchRequest: return {1};
        case Callback::LookupGuest: return {1};  // every field left empty
        case Callback::StopRequested: return {1};
        default: return {-99};
    }
}

// A failing answer the clean day gave at that position too changes nothing.
bool SameAsClean(Callback callback, int32_t clean, int32_t failure) {
    // For ReadByte the exact number does not matter beyond 0 and -99. A clean answer of 20 and a
    // failure of 1 count as the same and the replay is skipped; a clean 0 against 1, or a clean 20
    // against -99, is replayed.
    if (callback == Callback::ReadByte) return clean != 0 && clean != -99 && failure != 0 && failure != -99;
    // The other callbacks are compared by value: a poll that answered -1 on the clean day is not
    // replayed with -1, but still with 1.
    return clean == failure;
}

// Every k-th position, from the environment: PBXLINK_FAULT_STRIDE=1 replays every position.
long Stride(long fallback) {
    const char* text = std::getenv("PBXLINK_FAULT_STRIDE");
    if (text == nullptr || *text == '\0') return fallback;
    const long stride = std::strtol(text, nullptr, 10);
    // Text without a leading number converts to 0 and so also falls back. A stride of 0 must not
    // get through, because the loops below add it to their position and would not advance.
    return stride > 0 ? stride : fallback;
}

// The first position replayed, from the environment (PBXLINK_FAULT_FROM), to repeat one finding.
long From() {
    const char* text = std::getenv("PBXLINK_FAULT_FROM");
    // Unset or non-numeric text starts at 0. With PBXLINK_FAULT_FROM=137 and a stride larger than
    // the rest of the day, only position 137 is replayed.
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

// Distinct problems with how often each came and the first fault that showed it.
class Findings {
public:
    // Called once for each replay, with an empty list for one that passed. A replay with three
    // different problems raises failedRuns by one and the count of each of the three by one.
    void Add(const std::string& fault, const std::vector<std::string>& problems) {
        if (problems.empty()) return;
        ++failedRuns;
        for (const std::string& p : problems) {
            auto& seen = byProblem_[p];
            // A new map entry starts with a count of 0, so only the first sighting stores its
            // fault. Replays go in rising order, which makes it the earliest position.
            if (seen.count++ == 0) seen.first = fault;
        }
    }
    // The map is ordered by text, so problems are listed alphabetically and not by frequency or by
    // position.
    std::string Report() const {
        std::string out;
        int shown = 0;
        for (const auto& [problem, seen] : byProblem_) {
            // The counter is raised before the test, so 40 problems are printed in full. With 43
            // distinct ones, the 41st ends the loop with a line saying 3 more.
            if (++shown > 40) {
                out += "  ... " + std::to_string(byProblem_.size() - 40) + " more distinct problems\n";
                break;
            }
            out += "  " + std::to_string(seen.count) + "x  " + problem + "\n      first at " + seen.first + "\n";
        }
        return out;
    }
    // Counts replays, not problems; the fault tests pass only when it is still 0 at the end.
    long failedRuns = 0;

private:
    struct Seen {
        long count = 0;
        std::string first;
    };
    std::map<std::string, Seen> byProblem_;
};

int Count(const DayRecord& day, Entry::Type type) {
    int n = 0;
    for (const Entry& e : day.journal) n += e.type == type;
    return n;
}

// The clean day plays everything it claims to, so that the replays below fail a real day.
TEST(HotelDay, CleanDayKeepsEveryPromise) {
    DayRecord day;
    CallLog log;
    // Position -1 is no index into the call log, so no answer is replaced. The log receives each
    // callback with its answer, the record what was sent and journalled.
    const std::vector<std::string> problems = PlayScriptedDay(-1, 0, &log, &day);
    std::string all;
    for (const std::string& p : problems) all += "  " + p + "\n";
    EXPECT_TRUE(problems.empty()) << all;

    int valid = 0, invalid = 0, status = 0, unknown = 0;
    for (const auto& m : day.sent) {
        valid += m.kind == pbxtest::hotel::MessageKind::ValidCharge;
        invalid += m.kind == pbxtest::hotel::MessageKind::InvalidCharge;
        status += m.kind == pbxtest::hotel::MessageKind::Status;
        unknown += m.kind == pbxtest::hotel::MessageKind::Unknown;
    }
    EXPECT_EQ(valid, 6);
    EXPECT_EQ(invalid, 4);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(unknown, 1);
    // Compared with the count of valid charges sent and not with a number of its own: each valid
    // charge is to be posted once, and no invalid one at all.
    EXPECT_EQ(Count(day, Entry::Post), valid);
    EXPECT_EQ(Count(day, Entry::Complete), 5);
    EXPECT_EQ(Count(day, Entry::Status), 1);
    // The accepted check-in and check-out; the unanswered check-in and the check-out answered
    // behind its late acknowledgement end in the timeout procedure.
    EXPECT_EQ(Count(day, Entry::AckEvent), 2);
    EXPECT_GE(Count(day, Entry::Timeout), 1);
    // A lower bound of 4 + 1 = 5, since each invalid charge and the unknown message call for a
    // negative acknowledgement.
    EXPECT_GE(Count(day, Entry::NegativeAck), invalid + unknown);
    int outagePolls = 0, recoveries = 0, pausesInFrames = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        // Outages and recoveries are told apart by the answer alone, -1 or 1. The sums count
        // answers and say nothing about their order.
        outagePolls += log[i].first == Callback::PollLink && log[i].second == -1;
        recoveries += log[i].first == Callback::PollLink && log[i].second == 1;
        // A ReadByte answer above 1 counts as a pause only if another callback follows it in the
        // log.
        pausesInFrames += i + 1 < log.size() && log[i].first == Callback::ReadByte && log[i].second > 1;
    }
    EXPECT_EQ(outagePolls, 3);
    EXPECT_EQ(recoveries, 1);
    EXPECT_GE(pausesInFrames, 4);
    std::printf("clean day: %zu callbacks, %zu journal entries\n", log.size(), day.journal.size());
}

// The check itself fails each broken promise: the clean day's record, broken in one way at a time.
TEST(HotelDayCheck, FindsEachBrokenPromise) {
    DayRecord clean;
    // The unbroken record must show no problem at all; otherwise an expected text could come from
    // the day itself and not from the damage done to it.
    ASSERT_TRUE(PlayScriptedDay(-1, 0, nullptr, &clean).empty());
    // Gives the index of the first entry of a type, or the journal's size if there is none. It
    // captures nothing, which lets +first below turn it into the plain function pointer that the
    // cases take.
    auto first = [](DayRecord& day, Entry::Type type) {
        for (size_t i = 0; i < day.journal.size(); ++i)
            if (day.journal[i].type == type) return i;
        return day.journal.size();
    };
    struct Case {
        const char* name;
        // A plain function pointer is enough because the case lambdas capture nothing; their auto
        // parameter is deduced from this type.
        void (*breakIt)(DayRecord&, size_t (*)(DayRecord&, Entry::Type));
        const char* expected;
    };
    const Case cases[] = {
        {"a charge posted twice",
         [](DayRecord& d, auto at) {
             // vector::insert copes with a value that refers into the same vector, so the entry
             // needs no copy beforehand.
             d.journal.insert(d.journal.begin() + at(d, Entry::Post), d.journal[at(d, Entry::Post)]);
         },
         "posted twice"},
        {"a charge never posted",
         [](DayRecord& d, auto at) { d.journal.erase(d.journal.begin() + at(d, Entry::Post)); }, "never posted"},
        {"a call that was never sent", [](DayRecord& d, auto at) { d.journal[at(d, Entry::Post)].call.charge += 0.01; },
         "never sent as a valid charge"},
        {"an acknowledgement before the posting",
         [](DayRecord& d, auto at) {
             // The acknowledgement borrows the sequence of the day's first sent message and goes
             // in directly before the first posting, so the order alone is wrong.
             Entry ack{Entry::PositiveAck};
             ack.number = d.sent.front().sequence;
             d.journal.insert(d.journal.begin() + at(d, Entry::Post), ack);
         },
         "before it was posted"},
        {"\"Primljen je ACK\" for a refused check-out",
         [](DayRecord& d, auto at) { d.journal[at(d, Entry::AckEvent)].flag = false; }, "not accepted"},
        {"a request completed twice",
         [](DayRecord& d, auto at) {
             d.journal.insert(d.journal.begin() + at(d, Entry::Complete), d.journal[at(d, Entry::Complete)]);
         },
         "completed twice"},
        {"a request never completed",
         [](DayRecord& d, auto at) { d.journal.erase(d.journal.begin() + at(d, Entry::Complete)); }, "never completed"},
        {"a string object not released", [](DayRecord& d, auto) { d.liveStrings = 1; }, "never released"},
        {"Run returning without a stop",
         [](DayRecord& d, auto) {
             // Walks from the end because an erase moves the later entries down by one; a forward
             // walk would skip the neighbour of each removed entry. The test comes before the
             // decrement, so index 0 is visited too.
             for (size_t i = d.journal.size(); i-- > 0;)
                 if (d.journal[i].type == Entry::StopAnswer) d.journal.erase(d.journal.begin() + i);
         },
         "before StopRequested"},
        {"a pass after the stop",
         [](DayRecord& d, auto at) {
             // Directly before RunEnd the extra poll stands behind the stop, where no new pass may
             // begin.
             d.journal.insert(d.journal.begin() + at(d, Entry::RunEnd), Entry{Entry::LinkPoll});
         },
         "another pass began"},
        {"a timeout for a stop",
         [](DayRecord& d, auto at) {
             d.journal.insert(d.journal.begin() + at(d, Entry::RunEnd), Entry{Entry::Timeout});
         },
         "timeout procedure ran for a stop"},
        {"a day that does not end", [](DayRecord& d, auto) { d.cutShort = true; }, "did not end"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one kind of damage from showing up in the next.
        DayRecord broken = clean;
        c.breakIt(broken, +first);
        std::string found;
        // One break can cause several problems. They are joined, and the expected text only has to
        // be among them.
        for (const std::string& p : pbxtest::hotel::CheckDay(broken)) found += p + "\n";
        EXPECT_NE(found.find(c.expected), std::string::npos) << c.name << ": found\n" << found;
    }
}

TEST(HotelDayFaults, EveryCallbackFailsAtEveryCall) {
    CallLog clean;
    // The clean log supplies both the positions to fail and the usual answer at each. This relies
    // on a replay making the same calls as the clean day up to its fault.
    ASSERT_TRUE(PlayScriptedDay(-1, 0, &clean).empty());
    const long stride = Stride(1);
    Findings findings;
    long runs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t position = From(); position < clean.size(); position += stride) {
        const auto [callback, usual] = clean[position];
        for (int32_t answer : FailureAnswers(callback)) {
            if (SameAsClean(callback, usual, answer)) continue;
            ++runs;
            // The fault's name carries the position, so a finding reported at call 137 can be
            // repeated by starting from 137.
            findings.Add("call " + std::to_string(position) + " " + CallbackName(callback) + " answering " +
                             std::to_string(answer),
                         PlayScriptedDay(static_cast<int64_t>(position), answer));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("callback failures: %zu positions, stride %ld, %ld runs in %.2f s, %ld failed\n", clean.size(), stride,
                runs, seconds, findings.failedRuns);
    // Checked after the loop and not in it, so one run of the test gathers the findings of all its
    // replays.
    EXPECT_EQ(findings.failedRuns, 0) << findings.Report();
}

TEST(HotelDayFaults, EveryAllocationFails) {
    gAllocation = {};
    // No allocation has the number -1, so this day only counts them. The count then bounds the
    // loop: 500 allocations give n from 0 to 499.
    gAllocation.failAt = -1;
    ASSERT_TRUE(PlayScriptedDay().empty());
    const long allocations = gAllocation.count;
    // Without a counted allocation the loop below would have nothing to do and the test would pass
    // without checking anything.
    ASSERT_GT(allocations, 0);
    const long stride = Stride(1);
    Findings findings;
    long runs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = From(); n < allocations; n += stride) {
        // The reset puts the count back to 0, so n is counted from the start of this replay and
        // not from an earlier one.
        gAllocation = {};
        gAllocation.failAt = n;
        const std::vector<std::string> problems = PlayScriptedDay();
        // Copied out before the reset in the next line clears it.
        const bool failed = gAllocation.failed;
        gAllocation = {};
        ++runs;
        // If the chosen allocation never came, the replay tested no failure. The test stops there,
        // so that such a run is not taken for a pass.
        ASSERT_TRUE(failed) << "allocation " << n << " never came";
        findings.Add("allocation " + std::to_string(n), problems);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("allocation failures: %ld allocations, stride %ld, %ld runs in %.2f s, %ld failed\n", allocations,
                stride, runs, seconds, findings.failedRuns);
    EXPECT_EQ(findings.failedRuns, 0) << findings.Report();
}

}  // namespace

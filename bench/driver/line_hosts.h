// SPDX-License-Identifier: MIT
// In-memory hosts and a scratch-directory platform for driving Run at line speed: a finite line of
// distinct call charges, an endless line of charges and an endless line of noise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbxbench {

// A charge whose text differs from every other one by its Sequence and called number, all of the
// same length, so that a comparison with recently posted texts never stops at a length.
inline std::string PostChargeText(int sequence, int called) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "<Msg Command=\"PostCharge\" Sequence=\"%05d\"><Data Field=\"CallingNumber\" Value=\"101\"/>"
                  "<Data Field=\"CalledNumber\" Value=\"01%08d\"/><Data Field=\"Duration\" Value=\"75\"/>"
                  "<Data Field=\"Charge\" Value=\"1.50\"/><Data Field=\"Impulses\" Value=\"3\"/>"
                  "<Data Field=\"Date\" Value=\"2017-05-22\"/><Data Field=\"Time\" Value=\"07:09:12\"/></Msg>",
                  sequence, called);
    return text;
}

inline std::string Frame(std::string_view text) {
    std::string frame =
        "\x02"
        "00";
    frame += text;
    frame += '\x03';
    return frame;
}

// count framed charges with consecutive Sequences from first, so that no gap warning is raised.
inline std::string DistinctCharges(int first, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) line += Frame(PostChargeText(first + i, first + i));
    return line;
}

// Serves a line from memory and counts what the driver does with it; StopRequested answers once
// the goal of acknowledgements or bytes is reached.
struct LineHost {
    enum class Mode {
        kFinite,  // the bytes once, then no byte any more
        kCycle,   // the bytes over and over: a line that never runs dry
        kNoise,   // 0xFF for ever, never a frame
    };

    Mode mode = Mode::kFinite;
    std::string line;
    size_t next = 0;
    int64_t ackGoal = 0;   // kFinite, kCycle: stop after this many acknowledgements
    int64_t byteGoal = 0;  // kNoise: stop after this many bytes
    // A driver without a bound on one read would never come back from the noise: past this many
    // bytes beyond the goal the line reports its fatal error, and the run is marked as overrun.
    int64_t overrunBytes = 4 * 1024 * 1024;

    int64_t bytesRead = 0;
    int64_t acks = 0;
    int64_t positiveAcks = 0;
    int64_t posted = 0;
    int64_t polls = 0;
    int64_t bytesAtLastPoll = 0;
    int64_t mostBytesBetweenPolls = 0;
    int64_t drainedPolls = 0;
    bool overran = false;
    bool keepWritten = false;  // the last message written is kept in lastWritten
    std::string lastWritten;
    HostInterface record{};

    LineHost() {
        record.InstanceName = reinterpret_cast<PbxInstance>(this);
        record.ReadByte = [](PbxInstance i, unsigned char* b) -> int32_t { return Self(i).Read(*b); };
        record.WriteBytes = [](PbxInstance i, const char* bytes, int32_t size) -> int32_t {
            auto& h = Self(i);
            ++h.acks;
            const std::string_view text(bytes, static_cast<size_t>(size));
            if (text.find("Value=\"TRUE\"") != std::string_view::npos) ++h.positiveAcks;
            if (h.keepWritten) h.lastWritten.assign(text);
            return 0;
        };
        record.StopRequested = [](PbxInstance i) -> int32_t { return Self(i).Done(); };
        record.LogEvent = [](PbxInstance, const DateTimeValue*, const char*) -> int32_t { return 0; };
        record.PostCallCharge = [](PbxInstance i, int32_t, const DateTimeValue*, const DateTimeValue*,
                                   const DateTimeSpanValue*, const char*, int32_t, double, const char*) -> int32_t {
            ++Self(i).posted;
            return 0;
        };
        record.FetchRequest = [](PbxInstance, RequestRecord*) -> int32_t { return 1; };
        record.PollLink = [](PbxInstance i) -> int32_t {
            auto& h = Self(i);
            ++h.polls;
            const int64_t between = h.bytesRead - h.bytesAtLastPoll;
            if (between > h.mostBytesBetweenPolls) h.mostBytesBetweenPolls = between;
            h.bytesAtLastPoll = h.bytesRead;
            if (h.mode == Mode::kFinite && h.next >= h.line.size()) ++h.drainedPolls;
            return 0;
        };
        record.TraceTag = "bench";
        record.TraceNumber = 1;
    }
    LineHost(const LineHost&) = delete;
    LineHost& operator=(const LineHost&) = delete;

    // The most bytes read in one pass of the loop, the last pass included.
    int64_t MostBytesPerPass() const {
        const int64_t last = bytesRead - bytesAtLastPoll;
        return last > mostBytesBetweenPolls ? last : mostBytesBetweenPolls;
    }

    static LineHost& Self(PbxInstance i) { return *reinterpret_cast<LineHost*>(const_cast<char*>(i)); }

    int32_t Read(unsigned char& byte) {
        switch (mode) {
            case Mode::kFinite:
                if (next >= line.size()) return 1;
                byte = static_cast<unsigned char>(line[next++]);
                break;
            case Mode::kCycle:
                byte = static_cast<unsigned char>(line[next]);
                if (++next == line.size()) next = 0;
                break;
            case Mode::kNoise:
                if (bytesRead >= byteGoal + overrunBytes) {
                    overran = true;
                    return -99;
                }
                byte = 0xFF;
                break;
        }
        ++bytesRead;
        return 0;
    }

    bool Done() const {
        switch (mode) {
            case Mode::kFinite:
                // Every message answered; a driver that lost one still stops once the line has been
                // idle for a while, and the caller sees the shortfall.
                return acks >= ackGoal || drainedPolls > 1000;
            case Mode::kCycle: return acks >= ackGoal;
            case Mode::kNoise: return bytesRead >= byteGoal || overran;
        }
        return true;
    }
};

// Earlier drivers' AppendLine took no limit and answered only whether the file opened; the
// workloads build against either, so that before-and-after figures come from the same code. Calls
// are named through P so that only the form in use is checked.
template <class P>
concept LimitedAppend = requires(P& p, const std::string& path, std::string_view bytes, uint64_t limit) {
    p.AppendLine(path, bytes, limit);
};

// Drivers that hold the trace file through a pass append through a held file as well; its type is
// taken from the platform's own declaration, so that drivers without one still build.
template <class P>
concept HeldAppend = requires {
    &P::AppendHeld;
};

template <class F>
struct FirstParameter;
template <class C, class R, class A, class... Rest>
struct FirstParameter<R (C::*)(A, Rest...)> {
    using type = A;
};

template <class P, bool Limited = LimitedAppend<P>, bool Held = HeldAppend<P>>
class ScratchPlatformBase;

template <class P>
class ScratchPlatformBase<P, true, false> : public P {
public:
    auto AppendLine(const std::string& path, std::string_view bytes, uint64_t limit)
        -> decltype(std::declval<P&>().AppendLine(path, bytes, limit)) override {
        using Answer = decltype(std::declval<P&>().AppendLine(path, bytes, limit));
        return toDisk_ ? static_cast<P&>(pbx::SystemPlatform()).AppendLine(path, bytes, limit) : Answer::kWritten;
    }

protected:
    bool toDisk_ = true;
};

template <class P>
class ScratchPlatformBase<P, true, true> : public ScratchPlatformBase<P, true, false> {
public:
    using Held = typename FirstParameter<decltype(&P::AppendHeld)>::type;
    auto AppendHeld(Held held, const std::string& path, std::string_view bytes, uint64_t limit)
        -> decltype(std::declval<P&>().AppendHeld(held, path, bytes, limit)) override {
        using Answer = decltype(std::declval<P&>().AppendHeld(held, path, bytes, limit));
        return this->toDisk_ ? static_cast<P&>(pbx::SystemPlatform()).AppendHeld(held, path, bytes, limit)
                             : Answer::kWritten;
    }
};

template <class P>
class ScratchPlatformBase<P, false, false> : public P {
public:
    bool AppendLine(const std::string& path, std::string_view bytes) override {
        return toDisk_ ? static_cast<P&>(pbx::SystemPlatform()).AppendLine(path, bytes) : true;
    }

protected:
    bool toDisk_ = true;
};

// The system platform with the executable placed in a scratch directory under the system's
// temporary directory; the trace lines go to disk there or are discarded after being built.
class ScratchPlatform : public ScratchPlatformBase<pbx::Platform> {
public:
    explicit ScratchPlatform(bool traceToDisk) {
        toDisk_ = traceToDisk;
        dir_ = (std::filesystem::temp_directory_path() / "pbxlink-bench").string();
        std::filesystem::create_directories(dir_);
    }
    int64_t MonotonicMs() override { return pbx::SystemPlatform().MonotonicMs(); }
    pbx::LocalDateTime LocalNow() override { return pbx::SystemPlatform().LocalNow(); }
    bool ExecutablePath(std::string& path) override {
        path = dir_ + "/bench";
        return true;
    }
    char PathSeparator() const override { return '/'; }
    const std::string& Directory() const { return dir_; }
    void RemoveTraces() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    }

private:
    std::string dir_;
};

}  // namespace pbxbench

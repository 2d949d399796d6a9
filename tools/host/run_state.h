// SPDX-License-Identifier: MIT
// What a `run` tells the operator beside the database, "<database>.state": the link alarm, the
// charges it holds only in memory and the alarm changes the store has not taken yet, readable by
// `status` when the database cannot be written (a full disk, a lock held too long).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pbxhost {

struct RunState {
    int64_t pid = 0;
    int alarm = -1;                // the link alarm as the host last set it: -1 never, 0 off, 1 on
    int64_t held = 0;              // call charges on no disk (neither the store nor the journal took them)
    int64_t unrecordedAlarms = 0;  // alarm changes the alarm history has not taken yet
    bool running = false;          // false once the run has stopped
};

std::string RunStatePath(const std::string& database);

// The file a `run` keeps. It is made at its full, fixed size when the run starts and is then only
// rewritten in place, so that a write needs no space a full disk would refuse.
class RunStateFile {
public:
    // Makes (or takes over) the file and writes `initial` into it, synced. Null: error says why.
    static std::unique_ptr<RunStateFile> Create(const std::string& path, const RunState& initial, std::string& error);
    ~RunStateFile();
    RunStateFile(const RunStateFile&) = delete;
    RunStateFile& operator=(const RunStateFile&) = delete;

    // In place; false when the system refused the write.
    bool Write(const RunState& state);
    const std::string& Path() const { return path_; }

    // The record as bytes, and back; nothing for a file that is not one.
    static std::string Encode(const RunState& state);
    static std::optional<RunState> Decode(const std::string& bytes);
    static constexpr size_t kSize = 128;

private:
    RunStateFile() = default;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

// What the file says; nothing when there is none or it is not readable (openError, when given,
// then holds the system's code of a file that could not be opened, else 0).
std::optional<RunState> ReadRunState(const std::string& path, int* openError = nullptr);

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// The Windows form of the trace file: the trace files that the 32-bit Windows DLL wrote under Wine
// while the recorded transcripts were played against it, read back and compared with the ones
// the Linux library writes for the same transcripts, played here in the same order. Both must
// read as the same conversation, event for event, and show the marks the transcripts call for.
//   pbxtrace_windows_check WINDOWS_TRACE_DIRECTORY TRANSCRIPT_DIRECTORY
// Prints PASS or FAIL lines; exits 0 only when everything agreed.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/transcript.h"
#include "trace/conversation.h"
#include "trace/render.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Describe(const pbxtrace::Conversation& c) {
    std::vector<std::string> out;
    for (const auto& e : c.events) {
        std::string d;
        if (e.direction == pbxtrace::Direction::State) {
            d = "state " + pbxtrace::ToUtf8(e.state);
        } else {
            d = e.direction == pbxtrace::Direction::FromExchange ? "rx " : "tx ";
            d += pbxtrace::ToUtf8(e.message.command) + " #" + std::to_string(e.message.sequence);
            for (const auto& [f, v] : e.message.fields)
                if (f != "Date" && f != "Time") d += ' ' + pbxtrace::ToUtf8(f) + '=' + pbxtrace::ToUtf8(v);
            if (e.answers >= 0) {
                d += " -> #";
                d += std::to_string(c.events[static_cast<size_t>(e.answers)].message.sequence);
            }
        }
        for (const auto& w : pbxtrace::MarkWords(e)) d += " [" + w + "]";
        out.push_back(d);
    }
    return out;
}

pbxtrace::Conversation Read(const fs::path& directory, const std::string& tag, int32_t number) {
    std::vector<pbxtrace::InputFile> inputs;
    const std::string suffix = "-" + tag + "-" + std::to_string(number) + ".trace";
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 8 + suffix.size() && name.compare(8, suffix.size(), suffix) == 0)
            inputs.push_back({entry.path().string(), std::nullopt});
    }
    return pbxtrace::ReadConversation(inputs);
}

int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: %s WINDOWS_TRACE_DIRECTORY TRANSCRIPT_DIRECTORY\nFAIL usage\n", argv[0]);
        return 2;
    }
    const fs::path windows = argv[1];
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    for (const auto& entry : fs::directory_iterator(here))
        if (entry.path().extension() == ".trace") fs::remove(entry.path());

    // The Linux library plays what the Windows test host played, in its order: the player's
    // deviations of the outage transcript first, then each transcript.
    struct Played {
        std::string name, tag;
        int32_t number;
    };
    std::vector<Played> played;
    for (const auto& path : pbxe2e::ListTranscripts(argv[2])) {
        std::string source, error;
        pbxe2e::Transcript t;
        if (!pbxe2e::ReadWholeFile(path, source) || !pbxe2e::ParseTranscript(path, source, t, error)) {
            Check(false, "reading " + path + ": " + error);
            continue;
        }
        std::vector<pbxe2e::Transcript> plays;
        if (fs::path(path).filename() == "outage_recovery_stop.txt") plays = pbxe2e::Deviations(t);
        plays.push_back(t);
        for (const auto& play : plays) {
            void* library = dlopen(PBXLINK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            auto run = library ? reinterpret_cast<PbxRunFn>(dlsym(library, PBXLINK_RUN_SYMBOL)) : nullptr;
            if (!run) {
                Check(false, "loading " PBXLINK_SHARED_LIBRARY);
                return 1;
            }
            pbxe2e::PlayTranscript(play, run);
            dlclose(library);
        }
        played.push_back({fs::path(path).filename().string(), t.traceTag, t.traceNumber});
    }

    std::set<std::string> marks;
    for (const auto& p : played) {
        const pbxtrace::Conversation onWindows = Read(windows, p.tag, p.number);
        const pbxtrace::Conversation onLinux = Read(here, p.tag, p.number);
        const auto w = Describe(onWindows), l = Describe(onLinux);
        Check(!onWindows.files.empty(), p.name + ": the Windows DLL wrote a trace file");
        Check(onWindows.notes.Empty(), p.name + ": the Windows trace file reads without oddities");
        std::string first;
        for (size_t i = 0; i < std::max(w.size(), l.size()) && first.empty(); ++i) {
            const std::string a = i < w.size() ? w[i] : "(nothing)", b = i < l.size() ? l[i] : "(nothing)";
            if (a != b) first = " (event " + std::to_string(i) + ": Windows " + a + ", Linux " + b + ")";
        }
        Check(!w.empty() && first.empty(),
              p.name + ": " + std::to_string(w.size()) + " events, the same conversation as on Linux" + first);
        for (const auto& d : w)
            for (const char* m : {"[GAP", "[NAK 12", "[NAK 99", "[OUTAGE]", "[RECOVERY]", " -> #"})
                if (d.find(m) != std::string::npos) marks.insert(m);
    }
    for (const char* m : {"[GAP", "[NAK 12", "[NAK 99", "[OUTAGE]", "[RECOVERY]", " -> #"})
        Check(marks.count(m) == 1, std::string("the Windows traces show ") + m);
    std::printf("%s\n", failures == 0 ? "all agreed" : "some disagreed");
    return failures == 0 ? 0 : 1;
}

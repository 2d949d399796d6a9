// SPDX-License-Identifier: MIT
// The `run` command: loads the driver, opens the store and the line, and runs the driver on a
// thread of its own until a stop signal.
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "common/utf8_path.h"
#include "host/commands.h"
#include "host/instance_lock.h"
#include "host/journal.h"
#include "host/library.h"
#include "host/line.h"
#include "host/run_state.h"
#include "host/runtime.h"
#include "host/signals.h"
#include "host/store.h"
#include "host/trace_files.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

void Fail(const std::string& message) { std::fprintf(stderr, "pbxlink-host: %s\n", message.c_str()); }

std::unique_ptr<Store> OpenStore(const Options& o, Store::Mode mode) {
    std::string error;
    auto store = Store::Open(o.database, mode, error);
    if (!store) Fail(error);
    return store;
}

// The thread Run gets; on Windows a native one, whatever thread model the C++ runtime was built with.
class DriverThread {
public:
    explicit DriverThread(std::function<void()> body) : body_(std::move(body)) {
#ifdef _WIN32
        handle_ = CreateThread(nullptr, 0, &Entry, this, 0, nullptr);
#else
        thread_ = std::thread(body_);
#endif
    }
    void Join() {
#ifdef _WIN32
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
#else
        thread_.join();
#endif
    }

private:
#ifdef _WIN32
    static DWORD WINAPI Entry(LPVOID self) {
        static_cast<DriverThread*>(self)->body_();
        return 0;
    }
    HANDLE handle_;
#else
    std::thread thread_;
#endif
    std::function<void()> body_;
};

// The driver reads a charge with either decimal separator whatever the locale; the process's
// numeric locale decides how the operator's call summaries write it (a comma for a Croatian desk).
void SetNumericLocale(const std::string& name) {
    if (!std::setlocale(LC_NUMERIC, name.c_str()))
        Fail("warning: the numeric locale " + name +
             " is not installed; call summaries write charges with a decimal point ("
#ifdef _WIN32
             "choose another with --numeric-locale, e.g. Croatian_Croatia.1250 or hr-HR)");
#else
             "install it, e.g. with the locales-all package, or choose another with --numeric-locale)");
#endif
}

// With a decimal point whatever LC_NUMERIC says: the integrator's log, not the operator's text.
std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + " s"; }

void ReportSweep(const TraceSweep& sweep) {
    for (const auto& name : sweep.removed)
        std::fprintf(stderr, "pbxlink-host: removed the old trace file %s\n", name.c_str());
    for (const auto& error : sweep.errors) Fail("warning: " + error);
}

}  // namespace

int RunCommand(const Options& o, const std::string& builtLibrary) {
    // Where the driver will write: beside the path this program was started through (a link's
    // own directory), which the driver works out the same way when it is loaded.
    const std::filesystem::path traceDir = pbxtools::PathFromUtf8(TraceDirectory());
    const std::string tracePattern = pbxtools::Utf8FromPath(
        traceDir / ("YYYYMMDD-" + o.traceTag + "-" + std::to_string(o.traceNumber) + ".trace"));
    // Before the lock, which makes the database file when it is not there: a run that cannot
    // start leaves nothing behind.
    std::string traceProblem = CheckTraceDirectory(traceDir);
    if (!traceProblem.empty()) {
        if (!o.noTraceCheck) {
            Fail("the driver writes its trace file beside this program, but " + traceProblem +
                 ". Install the program in a directory the service user may write, such as /opt/pbxlink/bin "
                 "owned by that user, or start it through a symbolic link in such a directory (the service "
                 "starts /var/log/pbxlink/pbxlink-host), or start with --no-trace-check to run without a trace "
                 "file");
            return kExitFailure;
        }
        Fail("warning: " + traceProblem + "; running without a trace file (--no-trace-check)");
    }
    // Before the line and the store: a second run on the same database must not touch them,
    // or the two would take the exchange's connection from each other in turn.
    int64_t holder = 0;
    std::string error;
    auto lock = InstanceLock::Acquire(o.database, holder, error);
    if (!lock) {
        if (!error.empty()) {
            Fail(error);
        } else if (holder > 0) {
            Fail("another run (PID " + std::to_string(holder) + ") already serves the database " + o.database +
                 "; stop it first (the front-desk commands work beside it)");
        } else {
            Fail("another run already serves the database " + o.database + "; stop it first");
        }
        return kExitFailure;
    }
    CatchStopSignals();

    if (traceProblem.empty()) WarnOfLooseTraceFile(traceDir, o.traceTag, o.traceNumber, LocalDayClock().Today());
    TraceFileKeeper traceKeeper(traceDir, o.traceTag, o.traceNumber, o.keepTraceDays, LocalDayClock());
    if (traceProblem.empty()) {
        if (auto sweep = traceKeeper.SweepIfNewDay()) ReportSweep(*sweep);
    }

    // The driver is looked for from the program's own file, never from the trace directory: a
    // directory the service writes holds no code the service loads.
    const std::string exeDir = ExecutableDirectory();
    std::string beside = exeDir.empty() ? ""
                                        : pbxtools::Utf8FromPath(pbxtools::PathFromUtf8(exeDir) / DriverFileName());
    std::string libraryPath = ChooseLibrary(o.library, beside, builtLibrary);
    DriverLibrary library;
    if (!library.Load(libraryPath, error)) {
        Fail(error);
        return kExitFailure;
    }
    auto store = OpenStore(o, Store::Mode::Create);
    if (!store) return kExitFailure;
    // A store that cannot take a charge would send every one of them to the journal from the
    // first, and the operator would learn it only from the first call.
    if (!store->CheckWritable(error)) {
        Fail(error +
             "; 'run' does not serve a database it cannot write (the exchange keeps its charges "
             "until a run can store them)");
        return kExitFailure;
    }
    store->KeepReserve(o.database + ".reserve", Store::kReserveBytes);
    // Charges the store refused last time are taken in before the driver can post new ones.
    ImportAtStart(*store, o.journal);
    SetNumericLocale(o.numericLocale);

    const int64_t pid = getpid();
    // Made now at its full size, so that it can still be written when the disk is full.
    RunState initial;
    initial.pid = pid;
    initial.running = true;
    auto stateFile = RunStateFile::Create(RunStatePath(o.database), initial, error);
    if (!stateFile)
        Fail("warning: " + error +
             "; 'status' sees the alarm and the charges held in memory only through the database");
    Store* storePtr = store.get();
    LinkObserver observer;
    // Each distinct reason is said once per outage; the store always has the latest.
    std::vector<std::string> said;
    observer.up = [&](const std::string& where) {
        std::fprintf(stderr, "pbxlink-host: connected to the exchange at %s\n", where.c_str());
        storePtr->SetLinkState("up", where, pid);
    };
    observer.down = [&](const std::string& reason) {
        std::fprintf(stderr, "pbxlink-host: line to the exchange lost: %s\n", reason.c_str());
        storePtr->SetLinkState("down", reason, pid);
    };
    observer.retryFailed = [&](const std::string& reason, int attempt, int64_t retryInMs) {
        if (attempt == 1) said.clear();
        if (std::find(said.begin(), said.end(), reason) == said.end()) {
            said.push_back(reason);
            std::string plan = o.giveUpAfterSeconds > 0 ? "giving up after " + std::to_string(o.giveUpAfterSeconds) +
                                                              " s without the exchange"
                                                        : "retrying until it answers";
            std::fprintf(stderr, "pbxlink-host: cannot reach the exchange at %s: %s (attempt %d, next in %s); %s\n",
                         o.line.Text().c_str(), reason.c_str(), attempt, Seconds(retryInMs).c_str(), plan.c_str());
        }
        storePtr->SetLinkState("down", reason, pid);
    };

    LinkSupervisor link(MakeLine(o.line,
                                 [&](const std::string& warning, const std::string& event) {
                                     Fail("warning: " + warning);
                                     storePtr->AddEvent(NowOleDate(), event);
                                 }),
                        SystemClock(), o.byteWaitMs, observer);
    link.SetGiveUpAfterMs(int64_t{o.giveUpAfterSeconds} * 1000);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HostRuntime runtime(
        *store, link, o.quiet ? std::function<void(const std::string&)>() : [](const std::string& line) {
            std::printf("%s\n", line.c_str());
        });
    runtime.SetTrace(o.traceTag, o.traceNumber);
    runtime.SetLineDataBits(o.line.CarriedBits());
    runtime.SetJournal(o.journal);
    runtime.SetStateFile(stateFile.get(), pid);

    std::fprintf(stderr, "pbxlink-host: driver %s, database %s, trace files %s\n", libraryPath.c_str(),
                 o.database.c_str(),
                 traceProblem.empty() ? tracePattern.c_str() : "none (the directory is not writable)");
    if (!StopSignalled()) link.Start();

    std::atomic<bool> finished{false};
    PbxRunFn run = library.Run();
    DriverThread driver([&] {
        run(&runtime.Record());
        finished.store(true);
    });
    while (!finished.load() && !link.GaveUp() && !WaitForStopSignal(200)) {
        if (traceProblem.empty()) {
            if (auto sweep = traceKeeper.SweepIfNewDay()) ReportSweep(*sweep);
        }
    }
    const bool gaveUp = !StopSignalled() && link.GaveUp();
    if (StopSignalled()) std::fprintf(stderr, "pbxlink-host: stopping\n");
    runtime.RequestStop();
    driver.Join();
    store->SetLinkState("stopped", gaveUp ? "gave up: " + link.LastError() : "", pid);
    // A last try; what is still on no disk goes to standard error, line by line.
    const size_t held = runtime.ReleaseHeld();
    runtime.Finish();
    if (held > 0) {
        Fail(std::to_string(held) + " call charge(s) were on no disk when 'run' stopped (neither the database nor " +
             o.journal +
             " could take them); they are written above on standard error (the terminal, or the "
             "service's log: journalctl -u pbxlink-host). None of them was acknowledged to the exchange, which "
             "sends them again to the next run; enter one by hand only if it never comes");
        return kExitFailure;
    }
    if (gaveUp) {
        Fail("giving up: the exchange at " + o.line.Text() + " has not been reachable for " +
             std::to_string(o.giveUpAfterSeconds) + " s (" + std::to_string(link.FailedAttempts()) +
             " attempts; the last: " + link.LastError() + ")");
        return kExitFailure;
    }
    if (!StopSignalled()) {
        Fail("the driver returned without being asked to stop");
        return kExitFailure;
    }
    return 0;
}

}  // namespace pbxhost

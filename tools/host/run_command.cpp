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

#include "common/console_text.h"
#include "common/utf8_path.h"
#include "host/commands.h"
#include "host/diagnostics.h"
#include "host/file_mode.h"
#include "host/instance_lock.h"
#include "host/journal.h"
#include "host/library.h"
#include "host/line.h"
#include "host/run_state.h"
#include "host/runtime.h"
#include "host/service_notify.h"
#include "host/signals.h"
#include "host/store.h"
#include "host/trace_files.h"
#include "host/wake.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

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

// The driver reads a charge with either decimal separator whatever the locale, and writes the
// charge of its call summary with printf, as the process's numeric locale does. Without
// --numeric-locale the host gives those summaries a decimal comma itself (a Croatian desk's), so
// that no locale need be installed; with it, that locale decides.
void SetNumericLocale(const std::string& name) {
    if (!std::setlocale(LC_NUMERIC, name.c_str()))
        Warn("the numeric locale " + name +
             " is not installed; call summaries write charges with a decimal point ("
#ifdef _WIN32
             "choose another with --numeric-locale, e.g. Croatian_Croatia.1250 or hr-HR)");
#else
             "install it, e.g. with the locales-all package, or choose another with --numeric-locale)");
#endif
}

// With a decimal point whatever LC_NUMERIC says: the integrator's log, not the operator's text.
std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + " s"; }

// The longest wait of the thread that watches the driver's thread, the stop signals and the day.
constexpr int kMainWaitMs = 1000;

void ReportSweep(const TraceSweep& sweep) {
    for (const auto& name : sweep.removed) Inform("removed the old trace file " + name);
    for (const auto& error : sweep.errors) Warn(error);
}

}  // namespace

int RunCommand(const Options& o, const std::string& builtLibrary, const std::function<void()>& onReady) {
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
        Warn(traceProblem + "; running without a trace file (--no-trace-check)");
    }
    // A database this account may not use is refused with the file or directory in the way.
    if (const std::string denied = DatabasePermissionProblem(o.database, true); !denied.empty()) {
        Fail(denied);
        return kExitFailure;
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
    if (!o.numericLocale.empty()) SetNumericLocale(o.numericLocale);

    const int64_t pid = getpid();
    // Made now at its full size, so that it can still be written when the disk is full.
    RunState initial;
    initial.pid = pid;
    initial.running = true;
    auto stateFile = RunStateFile::Create(RunStatePath(o.database), initial, error);
    if (!stateFile) Warn(error + "; 'status' sees the alarm and the charges held in memory only through the database");
    Store* storePtr = store.get();
    // Told from now on; READY=1 only once the driver is about to run.
    ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
    LinkObserver observer;
    // Each distinct reason is said once per outage; the store always has the latest.
    std::vector<std::string> said;
    observer.up = [&](const std::string& where) {
        Say(Priority::Notice, "connected to the exchange at " + where);
        notifier.Status("connected to the exchange at " + where);
        storePtr->SetLinkState("up", where, pid);
    };
    observer.down = [&](const std::string& reason) {
        Say(Priority::Error, "line to the exchange lost: " + reason);
        notifier.Status("outage: line to the exchange lost: " + reason);
        storePtr->SetLinkState("down", reason, pid);
    };
    observer.retryFailed = [&](const std::string& reason, int attempt, int64_t retryInMs) {
        if (attempt == 1) said.clear();
        if (std::find(said.begin(), said.end(), reason) == said.end()) {
            said.push_back(reason);
            std::string plan = o.giveUpAfterSeconds > 0 ? "giving up after " + std::to_string(o.giveUpAfterSeconds) +
                                                              " s without the exchange"
                                                        : "retrying until it answers";
            Say(Priority::Warning, "cannot reach the exchange at " + o.line.Text() + ": " + reason + " (attempt " +
                                       std::to_string(attempt) + ", next in " + Seconds(retryInMs) + "); " + plan);
        }
        if (attempt == 1) notifier.Status("outage: cannot reach the exchange at " + o.line.Text() + ": " + reason);
        storePtr->SetLinkState("down", reason, pid);
    };

    // The thread that waits for a stop gives up with the supervisor.
    observer.gaveUp = [] { WakeStopWaiter(); };

    HostRuntime* runtimePtr = nullptr;
    LinkSupervisor link(MakeLine(o.line,
                                 [&](const std::string& warning, const std::string& event) {
                                     Warn(warning);
                                     // In order with the driver's events once the runtime holds them.
                                     if (runtimePtr)
                                         runtimePtr->AddEvent(NowOleDate(), event);
                                     else
                                         storePtr->AddEvent(NowOleDate(), event);
                                 }),
                        SystemClock(), o.byteWaitMs, observer);
    link.SetGiveUpAfterMs(int64_t{o.giveUpAfterSeconds} * 1000);
    // An idle line's wait ends at a stop and at a request another program queued, instead of the
    // driver's loop polling for them.
    std::string wakeProblem;
    const std::unique_ptr<LineWake> wake = MakeLineWake(o.database, wakeProblem);
    link.SetWake(wake.get());
    if (!wakeProblem.empty())
        Warn(wakeProblem + "; requests queued by the front desk are looked for every " +
             std::to_string(LinkSupervisor::kUnwatchedIdleByteWaitMs) + " ms");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HostRuntime runtime(
        // The terminal's echo; when standard output is the journal that standard error is, the
        // events are there already, each at its priority.
        *store, link,
        o.quiet || (StdoutIsJournal() && StderrIsJournal())
            ? std::function<void(const std::string&)>()
            : [](const std::string& line) { pbxtools::WriteText(stdout, line + "\n"); });
    runtimePtr = &runtime;
    runtime.SetDecimalComma(o.numericLocale.empty());
    runtime.SetServiceNotifier(&notifier);
    runtime.SetTrace(o.traceTag, o.traceNumber);
    runtime.SetLineDataBits(o.line.CarriedBits());
    runtime.SetJournal(o.journal);
    runtime.SetStateFile(stateFile.get(), pid);

    Inform("driver " + libraryPath + ", database " + o.database + ", trace files " +
           (traceProblem.empty() ? tracePattern : std::string("none (the directory is not writable)")));
    if (!StopSignalled()) link.Start();
    // The start checks passed, the store is open and the driver is about to run.
    notifier.Ready(std::string(link.IsUp() ? "connected to the exchange at " : "reaching the exchange at ") +
                   o.line.Text() + ", database " + o.database);
    if (onReady) onReady();

    std::atomic<bool> finished{false};
    PbxRunFn run = library.Run();
    DriverThread driver([&] {
        run(&runtime.Record());
        finished.store(true);
        WakeStopWaiter();
    });
    // Woken by a stop signal, the driver's return and the supervisor giving up; a new day (the
    // sweep of old trace files) is seen within a wait.
    while (!finished.load() && !link.GaveUp() && !WaitForStopSignal(kMainWaitMs)) {
        if (traceProblem.empty()) {
            if (auto sweep = traceKeeper.SweepIfNewDay()) ReportSweep(*sweep);
        }
    }
    const bool gaveUp = !StopSignalled() && link.GaveUp();
    if (StopSignalled()) Say(Priority::Notice, "stopping");
    notifier.Stopping(StopSignalled() ? "stopping"
                      : gaveUp        ? "giving up: the exchange cannot be reached"
                                      : "the driver returned without being asked to stop");
    runtime.RequestStop();
    driver.Join();
    store->SetLinkState("stopped", gaveUp ? "gave up: " + link.LastError() : "", pid);
    // A last try; what is still on no disk goes to standard error, line by line.
    const size_t held = runtime.ReleaseHeld();
    runtimePtr = nullptr;  // the line's last events, as it closes, go to the store itself
    runtime.Finish();
    if (held > 0) {
        Fail(std::to_string(held) + " call charge(s) were on no disk when 'run' stopped (neither the database nor " +
             o.journal +
             " could take them); they are written above on standard error (the terminal, or "
#ifdef _WIN32
             "for the service the Windows Event Log: Application, source pbxlink"
#else
             "the service's log: journalctl -u pbxlink-host"
#endif
             "). None of them was acknowledged to the exchange, which "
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

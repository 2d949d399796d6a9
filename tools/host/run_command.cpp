// The `run` command: loads the driver, opens the store and the line, and runs the driver on a
// thread of its own until a stop signal.
#include <atomic>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/commands.h"
#include "host/library.h"
#include "host/line.h"
#include "host/runtime.h"
#include "host/signals.h"
#include "host/store.h"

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
             " is not installed; call summaries write charges with a decimal point (install it, e.g. with "
             "the locales-all package, or choose another with --numeric-locale)");
}

}  // namespace

int RunCommand(const Options& o, const std::string& builtLibrary) {
    std::string exeDir = ExecutableDirectory();
    std::string beside = exeDir.empty() ? "" : (std::filesystem::path(exeDir) / DriverFileName()).string();
    std::string libraryPath = ChooseLibrary(o.library, beside, builtLibrary);
    DriverLibrary library;
    std::string error;
    if (!library.Load(libraryPath, error)) {
        Fail(error);
        return kExitFailure;
    }
    auto store = OpenStore(o, Store::Mode::Create);
    if (!store) return kExitFailure;
    SetNumericLocale(o.numericLocale);

    const int64_t pid = getpid();
    Store* storePtr = store.get();
    LinkObserver observer;
    observer.up = [&](const std::string& where) {
        std::fprintf(stderr, "pbxlink-host: connected to the exchange at %s\n", where.c_str());
        storePtr->SetLinkState("up", where, pid);
    };
    observer.down = [&](const std::string& reason) {
        std::fprintf(stderr, "pbxlink-host: line to the exchange lost: %s\n", reason.c_str());
        storePtr->SetLinkState("down", reason, pid);
    };
    bool retrySaid = false;
    observer.retryFailed = [&](const std::string& reason, int64_t) {
        // Said once per outage: a long outage must not flood the terminal.
        if (!retrySaid)
            std::fprintf(stderr, "pbxlink-host: cannot reach the exchange at %s: %s; retrying until it answers\n",
                         o.line.Text().c_str(), reason.c_str());
        retrySaid = true;
        storePtr->SetLinkState("down", reason, pid);
    };
    auto wrapUp = observer.up;
    observer.up = [&, wrapUp](const std::string& where) {
        retrySaid = false;
        wrapUp(where);
    };

    LinkSupervisor link(MakeLine(o.line), SystemClock(), o.byteWaitMs, observer);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HostRuntime runtime(*store, link, o.quiet ? std::function<void(const std::string&)>()
                                              : [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    runtime.SetTrace(o.traceTag, o.traceNumber);

    CatchStopSignals();
    std::fprintf(stderr, "pbxlink-host: driver %s, database %s, trace files %s/YYYYMMDD-%s-%d.trace\n",
                 libraryPath.c_str(), o.database.c_str(), exeDir.c_str(), o.traceTag.c_str(), o.traceNumber);
    link.Start();

    std::atomic<bool> finished{false};
    PbxRunFn run = library.Run();
    DriverThread driver([&] {
        run(&runtime.Record());
        finished.store(true);
    });
    while (!finished.load() && !WaitForStopSignal(200)) {
    }
    if (StopSignalled()) std::fprintf(stderr, "pbxlink-host: stopping\n");
    runtime.RequestStop();
    driver.Join();
    store->SetLinkState("stopped", "", pid);
    if (!StopSignalled()) {
        Fail("the driver returned without being asked to stop");
        return kExitFailure;
    }
    return 0;
}

}  // namespace pbxhost

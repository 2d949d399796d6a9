// SPDX-License-Identifier: MIT
// pbxlink-host as a Windows service: the command line the Service Control Manager starts, and
// the states a run reports to it, kept apart from the Win32 calls so that both can be tested
// anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/args.h"

namespace pbxhost {

// The service's name, its display name and its description, as the SCM lists them.
inline constexpr const char* kServiceName = "pbxlink-host";
inline constexpr const char* kServiceDisplayName = "pbxlink host";
inline constexpr const char* kServiceDescription =
    "Keeps the link between the hotel's guest management and its telephone exchange (pbxlink-host run).";
// The verb the installed command line starts with; not for people, so not in the usage.
inline constexpr const char* kServiceRunVerb = "service-run";

// One argument written so that CommandLineToArgvW (and the C runtime's parser) gives it back
// whole: bare when it has no blank, tab or quote, else in quotes with each quote escaped and the
// backslashes before a quote, or before the closing one, doubled. UTF-8 in and out.
std::string QuoteWindowsArgument(const std::string& arg);
// The arguments joined by single blanks, each quoted as above.
std::string WindowsCommandLine(const std::vector<std::string>& args);

// The arguments of the installed service's command line after the executable: the internal verb,
// --db with the database, --library with the driver unless one was given (or library is empty),
// then everything `service install` was given but the command, its action, its own --db and its
// --account. args are the raw arguments after the program's name.
std::vector<std::string> ServiceRunArguments(const std::vector<std::string>& args, const std::string& database,
                                             const std::string& library = "");

// What the SCM is told; the values are Win32's (SERVICE_STOPPED ...).
enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
// SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_SHUTDOWN.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
// ERROR_SERVICE_SPECIFIC_ERROR: the exit code is in serviceExitCode.
inline constexpr uint32_t kServiceSpecificError = 1066;

struct ServiceStatusReport {
    ServiceState state = ServiceState::Stopped;
    bool acceptsStop = false;      // SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
    uint32_t win32ExitCode = 0;    // 0, or kServiceSpecificError
    uint32_t serviceExitCode = 0;  // the run's exit status when win32ExitCode says so
    uint32_t checkPoint = 0;       // counts up while a state is pending
    uint32_t waitHintMs = 0;
};

// Where the reports go: SetServiceStatus under the SCM, a list in the tests.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual void Report(const ServiceStatusReport& report) = 0;
};

// One run under the SCM: START_PENDING at once, RUNNING once the run's start checks passed,
// STOP_PENDING when asked to stop (and the run's stop flag set), STOPPED with the exit status.
class ServiceSession {
public:
    // How long a start and a stop may take before the SCM gives up on them.
    static constexpr uint32_t kStartWaitHintMs = 30000;
    static constexpr uint32_t kStopWaitHintMs = 30000;

    ServiceSession(ServiceControl& control, std::function<void()> requestStop)
        : control_(control), requestStop_(std::move(requestStop)) {}

    void Starting();
    void Running();
    // A control from the SCM; false for one the service does not take.
    bool Control(uint32_t code);
    // The run returned exitStatus: STOPPED, with a service-specific error unless it is 0.
    void Finished(int exitStatus);
    const ServiceStatusReport& Last() const { return last_; }

private:
    void Send(ServiceState state, uint32_t waitHintMs);

    ServiceControl& control_;
    std::function<void()> requestStop_;
    ServiceStatusReport last_;
};

// `service ACTION` (install, uninstall, start, stop, status): raw are the arguments after the
// program's name. On Linux the answer is systemd's unit, exit 2.
int ServiceCommand(const Options& options, const std::vector<std::string>& raw);
// `service-run`: hands the process to the SCM, which calls the run back on a thread of its own.
int ServiceRunCommand(const Options& options, const std::string& builtLibrary);

}  // namespace pbxhost

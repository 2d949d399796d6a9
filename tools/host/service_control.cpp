// SPDX-License-Identifier: MIT
// The service's command line and its state reports, the same on every system; the Win32 side of
// the commands is in service_win32.cpp.
#include "host/service_control.h"

#include <algorithm>

#include "host/commands.h"
#include "host/diagnostics.h"

namespace pbxhost {

// Builds the command line a service is started with and tracks the state of one run.
// ServiceRunArguments turns what the install was given into the arguments of the later run, and
// WindowsCommandLine joins such a list into one string, quoting each argument. ServiceSession
// holds the last report and passes it to the control object on each change: Starting, then
// Running, then Finished, with Control able to bring in a stop in between. Outside Windows both
// service commands only print an error and return the usage status.
std::string QuoteWindowsArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled, and the
        // quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Those before the closing quote are doubled, or the last would escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        line += QuoteWindowsArgument(arg);
    }
    return line;
}

std::vector<std::string> ServiceRunArguments(const std::vector<std::string>& args, const std::string& database,
                                             const std::string& library) {
    std::vector<std::string> out = {kServiceRunVerb, "--db", database};
    const bool libraryGiven = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "--library" || arg.starts_with("--library=");
    });
    if (!library.empty() && !libraryGiven) {
        out.push_back("--library");
        out.push_back(library);
    }
    bool command = false, action = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value goes with its option, so a database or account called "service" is not
        // mistaken for the command.
        if ((arg == "--db" || arg == "--account") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        if (arg.starts_with("--account=")) continue;
        if (!command && arg == "service") {
            command = true;
            continue;
        }
        // Only the first word after the command is dropped. From service install --db a.db -v the
        // loop keeps just -v, behind the new verb and database.
        if (command && !action && !arg.starts_with("-")) {
            action = true;
            continue;
        }
        out.push_back(arg);
    }
    return out;
}

void ServiceSession::Send(ServiceState state, uint32_t waitHintMs) {
    const bool pending = state == ServiceState::StartPending || state == ServiceState::StopPending;
    // Worked out before last_.state is overwritten, since it compares the two. Two StartPending
    // reports in a row give 1 and 2, a StopPending after them starts again at 1, and Running gives
    // 0.
    last_.checkPoint = pending && last_.state == state ? last_.checkPoint + 1 : (pending ? 1 : 0);
    last_.state = state;
    last_.acceptsStop = state == ServiceState::Running;
    last_.waitHintMs = waitHintMs;
    control_.Report(last_);
}

void ServiceSession::Starting() { Send(ServiceState::StartPending, kStartWaitHintMs); }

void ServiceSession::Running() {
    // A stop that came while the run was starting stays a stop.
    if (last_.state == ServiceState::StartPending) Send(ServiceState::Running, 0);
}

bool ServiceSession::Control(uint32_t code) {
    if (code == kControlInterrogate) {
        // Repeats the last report as it stands; going through Send would raise the check point
        // with no progress made.
        control_.Report(last_);
        return true;
    }
    if (code != kControlStop && code != kControlShutdown) return false;
    // A late stop is accepted but not reported, or the state would go back from Stopped to
    // StopPending.
    if (last_.state == ServiceState::Stopped) return true;
    if (requestStop_) requestStop_();
    Send(ServiceState::StopPending, kStopWaitHintMs);
    return true;
}

void ServiceSession::Finished(int exitStatus) {
    // Both codes are set before Send, which leaves them alone and reports them with the state.
    // Exit status 2 gives 1066 here and 2 in serviceExitCode.
    last_.win32ExitCode = exitStatus == 0 ? 0 : kServiceSpecificError;
    last_.serviceExitCode = exitStatus == 0 ? 0 : static_cast<uint32_t>(exitStatus);
    Send(ServiceState::Stopped, 0);
}

#ifndef _WIN32
int ServiceCommand(const Options&, const std::vector<std::string>&) {
    Fail(
        "'service' installs the Windows service; on Linux the service is systemd's unit: "
        "systemctl enable --now pbxlink-host (settings in /etc/default/pbxlink-host)");
    return kExitUsage;
}

int ServiceRunCommand(const Options&, const std::string&) {
    Fail("'service-run' is started by the Windows Service Control Manager; on Linux use 'run'");
    return kExitUsage;
}
#endif

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// The host as a Windows service, the parts that need no Windows: each argument of the installed
// command line quoted so that CommandLineToArgvW gives it back, the arguments `service install`
// hands to `service-run`, and the states a run reports to the Service Control Manager, with a fake
// in place of SetServiceStatus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/args.h"
#include "host/commands.h"
#include "host/service_control.h"

namespace {

using pbxhost::ServiceState;
using pbxhost::ServiceStatusReport;

TEST(WindowsServiceCommandLine, QuotesEachArgumentAsCommandLineToArgvWReadsIt) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"run", "run"},
        {"tcp:127.0.0.1:4000", "tcp:127.0.0.1:4000"},
        {"", "\"\""},
        {"C:\\Program Files\\pbxlink\\hotel.db", "\"C:\\Program Files\\pbxlink\\hotel.db\""},
        {"tab\there", "\"tab\there\""},
        // A quote is escaped; the backslashes before it are doubled, one more escapes it.
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        // Backslashes not before a quote stay as they are, without quotes or with.
        {"C:\\data\\hotel.db", "C:\\data\\hotel.db"},
        {"C:\\data\\", "C:\\data\\"},
        // ... but those before the closing quote are doubled, or the last would escape it.
        {"C:\\my data\\", "\"C:\\my data\\\\\""},
        {"C:\\my data\\\\", "\"C:\\my data\\\\\\\\\""},
        // Letters outside ASCII pass as their UTF-8 bytes, turned wide as a whole afterwards.
        {"Recepcija \xC4\x8C"
         "akovec\\hotel.db",
         "\"Recepcija \xC4\x8C"
         "akovec\\hotel.db\""},
        {"\xC4\x90"
         "akovo",
         "\xC4\x90"
         "akovo"},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxhost::QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsServiceCommandLine, JoinsQuotedArgumentsWithSingleBlanks) {
    EXPECT_EQ(pbxhost::WindowsCommandLine({"service-run", "--db", "C:\\a b\\h.db", "--quiet"}),
              "service-run --db \"C:\\a b\\h.db\" --quiet");
    EXPECT_EQ(pbxhost::WindowsCommandLine({"x", ""}), "x \"\"");
}

TEST(WindowsServiceCommandLine, ServiceRunGetsTheRunOptionsAndTheDatabaseOnce) {
    struct Case {
        std::vector<std::string> raw;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"service", "install", "--line", "tcp:10.0.0.5:4000"},
         {"service-run", "--db", "C:\\D\\h.db", "--line", "tcp:10.0.0.5:4000"}},
        // --db before the command or after the action is the installed one, given once.
        {{"--db", "rel.db", "service", "install", "--line", "tcp:h:1", "--trace-tag", "desk"},
         {"service-run", "--db", "C:\\D\\h.db", "--line", "tcp:h:1", "--trace-tag", "desk"}},
        {{"service", "install", "--db", "rel.db", "--quiet", "--line=serial:COM3:9600"},
         {"service-run", "--db", "C:\\D\\h.db", "--quiet", "--line=serial:COM3:9600"}},
        // The journal goes along as given.
        {{"--journal", "D:\\j", "service", "install", "--line", "tcp:h:1"},
         {"service-run", "--db", "C:\\D\\h.db", "--journal", "D:\\j", "--line", "tcp:h:1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxhost::ServiceRunArguments(c.raw, "C:\\D\\h.db"), c.expected);
}

TEST(WindowsServiceCommandLine, ServiceRunGetsTheInstalledDriverAndNoAccount) {
    struct Case {
        std::vector<std::string> raw;
        std::vector<std::string> expected;
    };
    const char* lib = "C:\\Program Files\\pbxlink\\pbxlink.dll";
    const Case cases[] = {
        // The copy in the data directory finds no driver beside it: the installed one is named.
        {{"service", "install", "--line", "tcp:h:1"},
         {"service-run", "--db", "C:\\D\\h.db", "--library", lib, "--line", "tcp:h:1"}},
        // One given stays the only one.
        {{"service", "install", "--library", "E:\\x.dll", "--line", "tcp:h:1"},
         {"service-run", "--db", "C:\\D\\h.db", "--library", "E:\\x.dll", "--line", "tcp:h:1"}},
        {{"service", "install", "--library=E:\\x.dll", "--line", "tcp:h:1"},
         {"service-run", "--db", "C:\\D\\h.db", "--library=E:\\x.dll", "--line", "tcp:h:1"}},
        // The account is the service's, not the run's, in either form.
        {{"service", "install", "--account", "NetworkService", "--line", "tcp:h:1"},
         {"service-run", "--db", "C:\\D\\h.db", "--library", lib, "--line", "tcp:h:1"}},
        {{"service", "install", "--line", "tcp:h:1", "--account=NT SERVICE\\pbxlink-host", "--quiet"},
         {"service-run", "--db", "C:\\D\\h.db", "--library", lib, "--line", "tcp:h:1", "--quiet"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxhost::ServiceRunArguments(c.raw, "C:\\D\\h.db", lib), c.expected);
}

TEST(WindowsServiceArguments, ServiceTakesOneActionAndInstallTakesRunsOptions) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // a part of the error; empty: accepted
    };
    const Case cases[] = {
        {{"service", "install", "--line", "tcp:127.0.0.1:4000", "--trace-tag", "desk", "--quiet"}, ""},
        {{"--db", "x.db", "service", "status"}, ""},
        {{"service", "stop"}, ""},
        {{"service"}, "needs one of install, uninstall, start, stop, status"},
        {{"service", "restart"}, "not 'restart'"},
        {{"service", "install"}, "'service install' needs --line"},
        {{"service", "start", "--line", "tcp:h:1"}, "only 'service install' takes run's options"},
        {{"service", "install", "--line", "tcp:h"}, "bad line address"},
        {{"service-run", "--db", "x.db", "--line", "tcp:h:1"}, ""},
        {{"service-run"}, "'service-run' needs --line"},
        {{"service", "install", "--line", "tcp:h:1", "--account", "NetworkService"}, ""},
        {{"service", "install", "--line", "tcp:h:1", "--account="}, "--account needs an account name"},
        {{"service", "status", "--account", "NetworkService"}, "only 'service install' takes run's options"},
        {{"run", "--line", "tcp:h:1", "--account", "NetworkService"}, "'run' has no option --account"},
        {{"service-run", "--line", "tcp:h:1", "--account", "NetworkService"}, "has no option --account"},
    };
    for (const auto& c : cases) {
        const auto parsed = pbxhost::ParseArguments(c.args);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(parsed.error, "") << c.args[0];
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
    const auto install = pbxhost::ParseArguments({"service", "install", "--line", "tcp:127.0.0.1:4000"});
    EXPECT_EQ(install.options.serviceAction, "install");
    EXPECT_EQ(install.options.line.port, 4000);
    EXPECT_EQ(install.options.serviceAccount, "");
    EXPECT_EQ(pbxhost::ParseArguments({"service", "install", "--line", "tcp:h:1", "--account", "LocalSystem"})
                  .options.serviceAccount,
              "LocalSystem");
    // Not for people: the overview does not name it.
    EXPECT_EQ(pbxhost::UsageText("").find("service-run"), std::string::npos);
}

// What SetServiceStatus would have been given, in order.
class RecordingControl : public pbxhost::ServiceControl {
public:
    void Report(const ServiceStatusReport& r) override { reports.push_back(r); }
    std::vector<ServiceStatusReport> reports;
};

struct Fixture {
    RecordingControl control;
    int stops = 0;
    pbxhost::ServiceSession session{control, [this] { ++stops; }};
};

std::vector<ServiceState> States(const std::vector<ServiceStatusReport>& reports) {
    std::vector<ServiceState> states;
    for (const auto& r : reports) states.push_back(r.state);
    return states;
}

TEST(WindowsServiceSession, ReportsEachStateOfARunAndSetsTheStopFlag) {
    struct Case {
        const char* name;
        uint32_t control;  // 0: the run ends by itself
        int exitStatus;
        std::vector<ServiceState> states;
        uint32_t win32ExitCode;
        uint32_t serviceExitCode;
        int stops;
    };
    const Case cases[] = {
        {"stop",
         pbxhost::kControlStop,
         0,
         {ServiceState::StartPending, ServiceState::Running, ServiceState::StopPending, ServiceState::Stopped},
         0,
         0,
         1},
        {"shutdown",
         pbxhost::kControlShutdown,
         0,
         {ServiceState::StartPending, ServiceState::Running, ServiceState::StopPending, ServiceState::Stopped},
         0,
         0,
         1},
        // Charges on no disk when the run stopped: a stop, yet a failure.
        {"stop with charges held",
         pbxhost::kControlStop,
         1,
         {ServiceState::StartPending, ServiceState::Running, ServiceState::StopPending, ServiceState::Stopped},
         pbxhost::kServiceSpecificError,
         1,
         1},
        // The exchange unreachable past --give-up-after, or the driver returned by itself.
        {"gave up",
         0,
         1,
         {ServiceState::StartPending, ServiceState::Running, ServiceState::Stopped},
         pbxhost::kServiceSpecificError,
         1,
         0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.session.Starting();
        f.session.Running();
        if (c.control) {
            EXPECT_TRUE(f.session.Control(c.control)) << c.name;
        }
        f.session.Finished(c.exitStatus);
        EXPECT_EQ(States(f.control.reports), c.states) << c.name;
        EXPECT_EQ(f.stops, c.stops) << c.name;
        const auto& last = f.control.reports.back();
        EXPECT_EQ(last.win32ExitCode, c.win32ExitCode) << c.name;
        EXPECT_EQ(last.serviceExitCode, c.serviceExitCode) << c.name;
        EXPECT_FALSE(last.acceptsStop) << c.name;
        EXPECT_EQ(last.waitHintMs, 0u) << c.name;
    }
}

TEST(WindowsServiceSession, AcceptsStopOnlyWhileRunningAndGivesWaitHintsWhilePending) {
    Fixture f;
    f.session.Starting();
    f.session.Running();
    ASSERT_TRUE(f.session.Control(pbxhost::kControlStop));
    const auto& r = f.control.reports;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].acceptsStop);
    EXPECT_EQ(r[0].waitHintMs, pbxhost::ServiceSession::kStartWaitHintMs);
    EXPECT_EQ(r[0].checkPoint, 1u);
    EXPECT_TRUE(r[1].acceptsStop);
    EXPECT_EQ(r[1].checkPoint, 0u);
    EXPECT_FALSE(r[2].acceptsStop);
    EXPECT_EQ(r[2].waitHintMs, pbxhost::ServiceSession::kStopWaitHintMs);
    EXPECT_EQ(r[2].checkPoint, 1u);
    // A second stop while stopping is taken, the flag set again, and the SCM sees progress.
    ASSERT_TRUE(f.session.Control(pbxhost::kControlStop));
    EXPECT_EQ(f.stops, 2);
    EXPECT_EQ(r.back().state, ServiceState::StopPending);
    EXPECT_EQ(r.back().checkPoint, 2u);
}

TEST(WindowsServiceSession, AStartThatFailsStopsWithItsExitStatusAndNeverRuns) {
    Fixture f;
    f.session.Starting();
    // The start checks failed (no driver, a database it may not write, another run on it).
    f.session.Finished(1);
    EXPECT_EQ(States(f.control.reports),
              (std::vector<ServiceState>{ServiceState::StartPending, ServiceState::Stopped}));
    EXPECT_EQ(f.control.reports.back().win32ExitCode, pbxhost::kServiceSpecificError);
    EXPECT_EQ(f.control.reports.back().serviceExitCode, 1u);
    EXPECT_EQ(f.stops, 0);
    // A late stop finds nothing to stop and reports nothing more.
    EXPECT_TRUE(f.session.Control(pbxhost::kControlStop));
    EXPECT_EQ(f.control.reports.size(), 2u);
    EXPECT_EQ(f.stops, 0);
}

TEST(WindowsServiceSession, InterrogateRepeatsTheStateAndOtherControlsAreRefused) {
    Fixture f;
    f.session.Starting();
    f.session.Running();
    EXPECT_TRUE(f.session.Control(pbxhost::kControlInterrogate));
    ASSERT_EQ(f.control.reports.size(), 3u);
    EXPECT_EQ(f.control.reports[2].state, ServiceState::Running);
    EXPECT_TRUE(f.control.reports[2].acceptsStop);
    for (uint32_t pauseOrParam : {2u, 3u, 6u}) EXPECT_FALSE(f.session.Control(pauseOrParam)) << pauseOrParam;
    EXPECT_EQ(f.control.reports.size(), 3u);
    EXPECT_EQ(f.stops, 0);
}

TEST(WindowsServiceSession, AStopDuringTheStartIsNotUndoneByTheRunningReport) {
    Fixture f;
    f.session.Starting();
    ASSERT_TRUE(f.session.Control(pbxhost::kControlShutdown));
    f.session.Running();
    f.session.Finished(0);
    EXPECT_EQ(States(f.control.reports), (std::vector<ServiceState>{ServiceState::StartPending,
                                                                    ServiceState::StopPending, ServiceState::Stopped}));
    EXPECT_EQ(f.stops, 1);
}

#ifndef _WIN32
TEST(WindowsServiceCommand, OnLinuxNamesSystemdsUnitAndExitsAsAUsageError) {
    pbxhost::Options o;
    o.command = "service";
    o.serviceAction = "install";
    EXPECT_EQ(pbxhost::ServiceCommand(o, {"service", "install", "--line", "tcp:h:1"}), pbxhost::kExitUsage);
    EXPECT_EQ(pbxhost::ServiceRunCommand(o, ""), pbxhost::kExitUsage);
}
#endif

}  // namespace

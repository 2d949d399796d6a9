// Bad command lines of both tools: a clear message on standard error and a non-zero exit.
#include <gtest/gtest.h>

#include <fstream>

#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {
namespace {

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "@" in an argument becomes the test's directory
    int status;
    const char* message;
};

class HostCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(HostCommandLine, RefusesWithAClearMessage) {
    TempDir dir;
    std::ofstream(dir.File("words.db")) << "not a database but words, and more words to fill the first page......";
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.Path().string());
        args.push_back(a);
    }
    Finished f = RunToEnd(PBXLINK_HOST_EXE, args);
    EXPECT_EQ(f.status, GetParam().status) << f.err;
    EXPECT_NE(f.err.find(GetParam().message), std::string::npos) << f.err;
    EXPECT_EQ(f.err.rfind("pbxlink-host: ", 0), 0u) << f.err;
}

const std::string kLib = PBXLINK_SHARED_LIBRARY;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandLine,
    ::testing::Values(
        BadCase{"NoCommand", {}, 2, "no command given"},
        BadCase{"UnknownCommand", {"dial", "101"}, 2, "unknown command 'dial'"},
        BadCase{"RunWithoutLine", {"run"}, 2, "'run' needs --line"},
        BadCase{"LineWithoutPort", {"run", "--line", "tcp:127.0.0.1"}, 2, "bad line address 'tcp:127.0.0.1'"},
        BadCase{"LineOfUnknownKind", {"run", "--line", "usb:1"}, 2, "starts with tcp: or serial:"},
        BadCase{"OddBaudRate", {"run", "--line", "serial:/dev/ttyS0:1234"}, 2, "baud rate"},
        BadCase{"TraceTagWithPath", {"run", "--line", "tcp:127.0.0.1:9", "--trace-tag", "../x"}, 2, "--trace-tag"},
        BadCase{"MissingLibrary", {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", "@/none.so"}, 1,
                "does not exist"},
        BadCase{"NotALibrary", {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", "@/words.db"}, 1,
                "cannot load"},
        BadCase{"WrongLibrary",
                {"--db", "@/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", PBXLINK_NOT_A_DRIVER}, 1,
                "exports no Run"},
        BadCase{"DatabaseInMissingDirectory",
                {"--db", "@/no/such/h.db", "run", "--line", "tcp:127.0.0.1:9", "--library", kLib}, 1,
                "cannot create database"},
        BadCase{"DatabaseThatIsNot", {"--db", "@/words.db", "status"}, 1, "cannot use database"},
        BadCase{"NoDatabaseYet", {"--db", "@/missing.db", "events"}, 1, "no database at"},
        BadCase{"NameOutsideTheCodePage",
                {"--db", "@/h.db", "checkin", "101", "--guest", "7", "--first", "Ωmega", "--last", "Horvat"}, 1,
                "cannot be written in Windows-1250"},
        BadCase{"CheckInWithoutGuest", {"checkin", "101", "--first", "Ana", "--last", "Horvat"}, 2, "needs --guest"},
        BadCase{"RoomWithPunctuation", {"checkout", "10'1"}, 2, "the room must be"},
        BadCase{"CheckOutOfEmptyRoom", {"--db", "@/h.db", "checkout", "101"}, 1, "nobody is checked in to room 101"},
        BadCase{"OptionOfAnotherCommand", {"events", "--csv"}, 2, "'events' has no option --csv"}),
    [](const auto& info) { return std::string(info.param.name); });

class ExchangeCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(ExchangeCommandLine, RefusesWithAClearMessage) {
    TempDir dir;
    std::ofstream(dir.File("bad.scenario")) << "wait-connect 5\ncharge 101 0123456 75 1.50 3\nsleep soon\n";
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.Path().string());
        args.push_back(a);
    }
    Finished f = RunToEnd(PBXLINK_EXCHANGE_EXE, args);
    EXPECT_EQ(f.status, GetParam().status) << f.err;
    EXPECT_NE(f.err.find(GetParam().message), std::string::npos) << f.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeCommandLine,
    ::testing::Values(BadCase{"BadListen", {"--listen", "loopback"}, 2, "--listen takes HOST:PORT"},
                      BadCase{"BadAckMode", {"--ack", "sometimes"}, 2, "--ack takes"},
                      BadCase{"RateWithoutCount", {"--rate", "5"}, 2, "go together"},
                      BadCase{"MissingScenario", {"--scenario", "@/none"}, 2, "cannot read the scenario"},
                      BadCase{"BadScenarioLine", {"--scenario", "@/bad.scenario"}, 2, "line 3"},
                      BadCase{"UnknownOption", {"--flood"}, 2, "unknown option --flood"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolsHelp, EveryCommandAnswersHelpAndExitsZero) {
    for (const char* command : {"run", "checkin", "checkout", "events", "charges", "alarms", "status"}) {
        Finished f = RunToEnd(PBXLINK_HOST_EXE, {command, "--help"});
        EXPECT_EQ(f.status, 0) << command;
        EXPECT_NE(f.out.find(std::string("usage: pbxlink-host [--db FILE] ") + command), std::string::npos) << f.out;
    }
    Finished sim = RunToEnd(PBXLINK_EXCHANGE_EXE, {"--help"});
    EXPECT_EQ(sim.status, 0);
    EXPECT_NE(sim.out.find("usage: pbxlink-exchange"), std::string::npos);
}

}  // namespace
}  // namespace pbxtoolstest

// SPDX-License-Identifier: MIT
// The host as a service: one run per database, a peer that drops every connection, a hang-up
// during an acknowledgement wait, and a trace directory the service user cannot write or reaches
// through a symbolic link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "chain.h"

namespace pbxtoolstest {
namespace {

namespace fs = std::filesystem;
const char* kOutage = "Prekinuta je veza sa telefonskom centralom";

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A listener on loopback that accepts every connection and closes it at once, counting them.
class DroppingPeer {
public:
    DroppingPeer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                accepted_.fetch_add(1);
                close(c);
            }
        });
    }
    ~DroppingPeer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

class ServiceTest : public ChainTest {};

TEST_F(ServiceTest, ASecondRunOnTheSameDatabaseExitsAtOnceNamingTheFirstAndLeavesItsLinkAlone) {
    std::string port = StartExchange();
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_TRUE(WaitFor([&] { return host->Stderr().find("connected to the exchange") != std::string::npos; }));

    Finished second = RunToEnd(hostExe,
                               {"--db", Database(), "run", "--line", "tcp:127.0.0.1:" + port, "--library",
                                PBXLINK_SHARED_LIBRARY, "--trace-tag", "e2e", "--quiet"},
                               std::chrono::seconds(10));
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("PID " + std::to_string(host->Pid())), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("connected"), std::string::npos) << "the second run touched the line: " << second.err;

    // The first still serves: a check-in goes through, and its link never went down.
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    ASSERT_TRUE(WaitForEvent("Primljen je ACK"));
    auto events = EventTexts();
    EXPECT_EQ(std::count(events.begin(), events.end(), kOutage), 0);
    EXPECT_EQ(Occurrences(host->Stderr(), "line to the exchange lost"), 0u) << host->Stderr();
    EXPECT_EQ(StopHost(SIGTERM), 0);

    // Once the first has ended, a run may start again.
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_TRUE(WaitFor([&] { return host->Stderr().find("connected to the exchange") != std::string::npos; }))
        << host->Stderr();
    EXPECT_EQ(StopHost(SIGTERM), 0);
}

// Without the backoff such a peer saw hundreds of connections a second. With it: attempts at
// 0, 0.1, 0.3, 0.7, 1.5, 3.1 s (and 5.1 s), each reason said once.
TEST_F(ServiceTest, APeerThatClosesEveryConnectionAtOnceMeetsTheBackoff) {
    DroppingPeer peer;
    ASSERT_GT(peer.Port(), 0);
    StartHost("tcp:127.0.0.1:" + std::to_string(peer.Port()));
    ASSERT_TRUE(WaitFor([&] { return peer.Accepted() >= 1; }, std::chrono::seconds(10)));
    auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5) - (std::chrono::steady_clock::now() - first));
    const int accepted = peer.Accepted();
    EXPECT_GE(accepted, 4) << "the host gave up retrying";
    EXPECT_LE(accepted, 8) << "more connections in 5 s than the backoff allows";
    EXPECT_TRUE(host->Running());
    EXPECT_EQ(StopHost(SIGTERM), 0);
    EXPECT_EQ(Occurrences(host->Stderr(), "within 1 s of connecting"), 1u) << host->Stderr();
    EXPECT_NE(host->Stderr().find("(attempt 1, next in 0.1 s)"), std::string::npos) << host->Stderr();
}

TEST_F(ServiceTest, AnExchangeThatCannotBeReachedIsGivenUpOnWhenAsked) {
    DroppingPeer peer;
    ASSERT_GT(peer.Port(), 0);
    auto started = std::chrono::steady_clock::now();
    StartHost("tcp:127.0.0.1:" + std::to_string(peer.Port()), {"--give-up-after", "2"});
    auto status = host->Wait(std::chrono::seconds(15));
    ASSERT_TRUE(status) << "still running: " << host->Stderr();
    EXPECT_EQ(*status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_NE(host->Stderr().find("giving up: the exchange at tcp:127.0.0.1:" + std::to_string(peer.Port()) +
                                  " has not been reachable for 2 s"),
              std::string::npos)
        << host->Stderr();
    EXPECT_NE(Cli({"status"}).out.find("link:   stopped"), std::string::npos);
}

TEST_F(ServiceTest, AHangUpDuringAnAcknowledgementWaitStopsCleanly) {
    std::string port = StartExchange({"--ack", "none"});
    StartHost("tcp:127.0.0.1:" + port);
    ASSERT_EQ(Control("wait-connect 10"), "ok wait-connect");
    ASSERT_EQ(Cli({"checkin", "101", "--guest", "7", "--first", "Ana", "--last", "Horvat"}).status, 0);
    ASSERT_EQ(Control("wait-message CheckIn 1 20"), "ok wait-message: 1");
    ASSERT_TRUE(WaitForEvent("Poslano je: Prijava za  Ana Horvat, za telefon 101"));

    auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(StopHost(SIGHUP), 0) << host->Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5)) << "not within the wait";
    Finished status = Cli({"status"});
    EXPECT_NE(status.out.find("link:   stopped"), std::string::npos) << status.out;
}

// A service user whose binary lies in a directory it may not write gets no trace file: the host
// says so and refuses to start, unless told to go on without one, or started through a link in
// a directory it may write.
TEST_F(ServiceTest, ATraceDirectoryThatCannotBeWrittenRefusesTheStartUnlessTold) {
    fs::path bin = dir.Path() / "bin";
    fs::path data = dir.Path() / "data";
    fs::create_directories(bin);
    fs::create_directories(data);
    fs::copy_file(hostExe, bin / "pbxlink-host");
    // The driver beside the host, as installed: the build tree may lie where the service user
    // cannot go (a checkout under /root).
    fs::copy_file(fs::canonical(PBXLINK_SHARED_LIBRARY), bin / "libpbxlink.so");
    std::vector<std::string> prefix;
    std::string program = (bin / "pbxlink-host").string();
    if (geteuid() == 0) {
        // Directory permissions do not stop root: run the host as an unprivileged user instead.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to drop privileges";
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
        program = "/usr/bin/setpriv";
        fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(data, fs::perms::all);
    }
    fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const std::string db = (data / "hotel.db").string();
    DroppingPeer peer;
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = prefix;
        const std::string library = (bin / "libpbxlink.so").string();
        for (const auto& a :
             {"--db", db.c_str(), "run", "--line", "", "--library", library.c_str(), "--trace-tag", "e2e", "--quiet"})
            all.push_back(a);
        all[prefix.size() + 4] = "tcp:127.0.0.1:" + std::to_string(peer.Port());
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };

    Finished refused = RunToEnd(program, args({}), std::chrono::seconds(10));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot create a file in " + bin.string()), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--no-trace-check"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("/opt/pbxlink/bin"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(db)) << "the store was touched before the check";

    Process told(program, args({"--no-trace-check"}));
    ASSERT_TRUE(told.Started());
    ASSERT_TRUE(WaitFor([&] { return told.Stderr().find("running without a trace file") != std::string::npos; },
                        std::chrono::seconds(10)))
        << told.Stderr();
    told.Signal(SIGTERM);
    EXPECT_EQ(told.Wait(std::chrono::seconds(10)), 0) << told.Stderr();

    // Started through a symbolic link in a directory it may write, as the packaged service runs
    // it, the same program needs no --no-trace-check: the trace file lies beside the link, and
    // the driver is still found beside the program's own file.
    fs::path logs = dir.Path() / "logs";
    fs::create_directories(logs);
    fs::permissions(logs, fs::perms::all);
    fs::create_symlink(bin / "pbxlink-host", logs / "pbxlink-host");
    std::vector<std::string> linked = args({});
    const auto library = std::find(linked.begin(), linked.end(), "--library");
    ASSERT_NE(library, linked.end());
    linked.erase(library, library + 2);
    std::string start = (logs / "pbxlink-host").string();
    if (prefix.empty()) {
        program = start;
    } else {
        linked[prefix.size() - 1] = start;
    }
    Process viaLink(program, linked);
    ASSERT_TRUE(viaLink.Started());
    const std::string traceDir = logs.string() + "/YYYYMMDD-e2e-1.trace";
    ASSERT_TRUE(
        WaitFor([&] { return viaLink.Stderr().find("trace files ") != std::string::npos; }, std::chrono::seconds(10)))
        << viaLink.Stderr();
    EXPECT_NE(viaLink.Stderr().find("driver " + (bin / "libpbxlink.so").string() + ","), std::string::npos)
        << viaLink.Stderr();
    EXPECT_NE(viaLink.Stderr().find("trace files " + traceDir), std::string::npos) << viaLink.Stderr();
    auto traceFiles = [](const fs::path& where) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().extension() == ".trace") names.push_back(entry.path().filename().string());
        return names;
    };
    EXPECT_TRUE(WaitFor([&] { return traceFiles(logs).size() == 1; }, std::chrono::seconds(10))) << viaLink.Stderr();
    EXPECT_TRUE(traceFiles(bin).empty());
    viaLink.Signal(SIGTERM);
    EXPECT_EQ(viaLink.Wait(std::chrono::seconds(10)), 0) << viaLink.Stderr();
}

}  // namespace
}  // namespace pbxtoolstest

// SPDX-License-Identifier: MIT
// The host as a systemd service: its lines on standard error with their journal priorities, the
// driver's events ranked by one table, the notification datagrams on a real socket of the test's
// own, the watchdog's keep-alive at most once a second on an injected clock, and the call
// summaries' decimal comma without any locale.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/diagnostics.h"
#include "host/event_priority.h"
#include "host/runtime.h"
#include "host/service_notify.h"
#include "pbxlink/texts.h"
#include "host_fakes.h"
#include "tools_temp_dir.h"

namespace {

using pbxhost::Priority;

// Standard error's lines, captured in a file for the scope.
class CapturedDiagnostics {
public:
    // SetDiagnosticOutput changes the output for the whole process, so only one capture may be
    // alive at a time; the tests that need two modes give each its own scope.
    explicit CapturedDiagnostics(bool journal) : file_(std::tmpfile()) { pbxhost::SetDiagnosticOutput(file_, journal); }
    ~CapturedDiagnostics() {
        // The diagnostics let go of the stream before it is closed. In the other order, a line
        // written afterwards would go to a closed FILE.
        pbxhost::SetDiagnosticOutput(nullptr, false);
        std::fclose(file_);
    }
    std::string Text() {
        // The stream turns from writing to reading here, which C allows only after a flush or a
        // reposition. Reading starts from the beginning, so a second call would return the earlier
        // lines again along with the new ones.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

TEST(JournalStream, IsRecognisedByTheDeviceAndInodeOfTheStream) {
    // The whole value must be device, colon and inode, both equal to 8 and 12345. A trailing
    // space, a third part, a leading letter or an absent half each spoil the match, and so does a
    // number past 64 bits, such as the last case's 99999999999999999999.
    const struct {
        const char* value;
        bool names;
    } cases[] = {{"8:12345", true},   {"8:12346", false},
                 {"9:12345", false},  {"8:12345 ", false},
                 {"8:", false},       {":12345", false},
                 {"", false},         {"8:12345:1", false},
                 {"x8:12345", false}, {"99999999999999999999:1", false}};
    for (const auto& c : cases) EXPECT_EQ(pbxhost::JournalStreamNames(c.value, 8, 12345), c.names) << c.value;
    // Null is what getenv gives for a variable that is not set; it must read as "not the journal"
    // and not be dereferenced.
    EXPECT_FALSE(pbxhost::JournalStreamNames(nullptr, 8, 12345));
}

TEST(Diagnostics, LinesCarryTheirPriorityOnlyWhenStandardErrorIsTheJournal) {
    for (const bool journal : {false, true}) {
        // Made anew in each pass, so that the text compared below holds that pass's lines alone.
        CapturedDiagnostics captured(journal);
        pbxhost::Fail("cannot open the database /x.db");
        pbxhost::Warn("the disk is full");
        pbxhost::Say(Priority::Notice, "connected to the exchange at tcp:127.0.0.1:4001");
        pbxhost::Inform("driver /lib/libpbxlink.so");
        // The journal takes standard error line by line and reads the priority from each line's
        // own prefix. A message of two lines therefore needs "<3>" twice; without the second one,
        // "lines" would be filed at the default priority.
        pbxhost::Say(Priority::Error, "two\nlines");
        const std::string expected = journal ? "<3>pbxlink-host: cannot open the database /x.db\n"
                                               "<4>pbxlink-host: warning: the disk is full\n"
                                               "<5>pbxlink-host: connected to the exchange at tcp:127.0.0.1:4001\n"
                                               "<6>pbxlink-host: driver /lib/libpbxlink.so\n"
                                               "<3>pbxlink-host: two\n"
                                               "<3>pbxlink-host: lines\n"
                                             : "pbxlink-host: cannot open the database /x.db\n"
                                               "pbxlink-host: warning: the disk is full\n"
                                               "pbxlink-host: connected to the exchange at tcp:127.0.0.1:4001\n"
                                               "pbxlink-host: driver /lib/libpbxlink.so\n"
                                               "pbxlink-host: two\n"
                                               "pbxlink-host: lines\n";
        EXPECT_EQ(captured.Text(), expected);
    }
}

// The driver's texts as it writes them, filled in where it fills them in.
TEST(EventPriority, RanksTheDriversAndTheHostsEvents) {
    // The driver's formats are filled in with sample values because the ranking has to hold for
    // texts whose numbers and names vary. The arguments must agree in type with the macro's
    // conversions, hence the long long literals.
    char gap[128];
    std::snprintf(gap, sizeof gap, PBX_EVENT_SEQUENCE_GAP_FORMAT, 5LL, 9LL);
    char late[128];
    std::snprintf(late, sizeof late, PBX_EVENT_LATE_ANSWER_FORMAT, 17);
    char sent[128];
    std::snprintf(sent, sizeof sent, PBX_EVENT_SENT_CHECK_IN_FORMAT, "Ana", "Horvat", "101");
    // The rows go from Error down to Info. Many texts carry a varying tail after a fixed
    // beginning, such as a room or a disk error, so comparing whole texts for equality could not
    // rank them.
    const struct {
        // An owning string, since some rows are joined at run time; a pointer into such a
        // temporary would dangle by the time the loop reads it.
        std::string text;
        Priority priority;
    } cases[] = {
        {PBX_EVENT_LINK_DOWN, Priority::Error},
        {std::string(pbxhost::kEventChargeNotStored) + "disk I/O error); spremljen je u rezervni dnevnik /j: 101",
         Priority::Error},
        {std::string(pbxhost::kEventChargeNotANumber) + "iznos nije broj (nan): 101: 0123456", Priority::Error},
        {PBX_EVENT_ANSWER_TIMEOUT, Priority::Warning},
        {PBX_EVENT_ERROR_ANSWER "1:Refused", Priority::Warning},
        {PBX_EVENT_DAMAGED_DROPPED "<Msg Command=\"PostCharge\"", Priority::Warning},
        {PBX_EVENT_NOT_SENT_NO_MEMORY_FOR "101", Priority::Warning},
        {PBX_EVENT_NOT_SENT_UNKNOWN "99", Priority::Warning},
        {PBX_EVENT_WRITE_FAILED, Priority::Warning},
        {gap, Priority::Warning},
        {PBX_EVENT_TRACE_NOT_OPENED "C:\\pbxlink\\20261225-pbxlink-1.trace", Priority::Warning},
        {PBX_EVENT_LINK_UP, Priority::Notice},
        {PBX_EVENT_ACK_RECEIVED, Priority::Info},
        {late, Priority::Info},
        {sent, Priority::Info},
        {PBX_EVENT_STOPPED_WAITING, Priority::Info},
        {PBX_EVENT_CHARGE_REPEATED "101: 0123456 22.05.2017 07:09:12 1,50", Priority::Info},
        {"Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n", Priority::Info},
        {PBX_EVENT_MESSAGE_RECEIVED "RoomStatus", Priority::Info},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxhost::EventPriority(c.text), c.priority) << c.text;
}

// A datagram socket of the test's own, named by a path or in the abstract namespace.
class NotifySocket {
public:
    explicit NotifySocket(bool abstract) {
        // The socket comes before the name because the abstract name contains the descriptor's
        // number. With the process id, that keeps it apart from other sockets open at the same
        // moment, in this process or in a parallel test run.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        name_ = abstract ? "@pbxlink-test-" + std::to_string(::getpid()) + "-" + std::to_string(fd_)
                         : dir_.File("notify");
        std::memcpy(a.sun_path, name_.data(), name_.size());
        // In the kernel's address, a leading null byte marks the abstract namespace. name_ keeps
        // the "@", the written form that the notifier is given and has to translate in the same
        // way.
        if (abstract) a.sun_path[0] = '\0';
        // The length stops at the last byte of the name. In the abstract namespace every byte
        // within the length belongs to the name, so passing sizeof a would bind a different name,
        // padded with zeros, which the notifier would not reach.
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        // A failed socket or bind only leaves bound_ false; a constructor cannot use ASSERT, so
        // each test checks Bound() before it goes on.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Bound() const { return bound_; }
    const std::string& Name() const { return name_; }
    // Every datagram that came, in order.
    std::vector<std::string> Received() {
        // Each recv takes one whole datagram off the queue, so message boundaries survive, and a
        // later call sees only what came since. MSG_DONTWAIT makes an empty queue return -1, which
        // ends the loop; a datagram of no bytes gives 0 and is still counted.
        std::vector<std::string> out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) out.emplace_back(buffer, n);
        return out;
    }

private:
    // Declared before the name, because the constructor's body asks it for the path. It is
    // destroyed after the destructor's body has closed the socket.
    pbxtoolstest::TempDir dir_;
    int fd_ = -1;
    bool bound_ = false;
    std::string name_;
};

TEST(ServiceNotifier, SendsEachStateAsOneDatagramToAPathOrAnAbstractSocket) {
    for (const bool abstract : {false, true}) {
        NotifySocket socket(abstract);
        ASSERT_TRUE(socket.Bound()) << socket.Name();
        pbxhost::ServiceNotifier notifier(socket.Name(), 0);
        ASSERT_TRUE(notifier.Active());
        // Nothing is sent for this one: the first datagram expected below is READY=1. A status
        // before readiness is held back, though its own text contains "READY=1".
        notifier.Status("told before it is ready: READY=1 says it");
        notifier.Ready("connected to the exchange at tcp:10.0.4.20:4001");
        // A newline separates assignments in the notification protocol, so "lost" would count as
        // an assignment of its own. The expected datagram has a space in its place.
        notifier.Status("outage: line\nlost");
        notifier.Stopping("stopping");
        EXPECT_FALSE(notifier.KeepAlive(0)) << "no watchdog asked for";
        // Comparing the whole list also proves what was not sent: no early status, no WATCHDOG=1,
        // and READY=1 and STOPPING=1 each share a datagram with their status.
        EXPECT_EQ(socket.Received(),
                  (std::vector<std::string>{"READY=1\nSTATUS=connected to the exchange at tcp:10.0.4.20:4001",
                                            "STATUS=outage: line lost", "STOPPING=1\nSTATUS=stopping"}))
            << (abstract ? "abstract" : "path");
    }
}

TEST(ServiceNotifier, IsSilentWithoutASocket) {
    for (const char* name : {"", "relative/socket"}) {
        // A watchdog interval is given on purpose, so that KeepAlive's false comes from the
        // unusable name and not from an interval of 0.
        pbxhost::ServiceNotifier notifier(name, 1000000);
        EXPECT_FALSE(notifier.Active()) << name;
        EXPECT_FALSE(notifier.KeepAlive(0)) << name;
        EXPECT_FALSE(notifier.Send("READY=1")) << name;
    }
}

TEST(ServiceNotifier, TheWatchdogIsThisProcesssOnlyWhenItsPidSaysSo) {
    // The last argument of the call, 4242, plays this process's id. An unset or empty pid accepts
    // the interval; another process's pid or one that is no number gives 0. The interval itself
    // must be a whole positive number, so "0", "-5" and "30s" give 0 as well, the value with which
    // a notifier sends no keep-alive.
    const struct {
        const char* usec;
        const char* pid;
        int64_t expected;
    } cases[] = {{"30000000", nullptr, 30000000},
                 {"30000000", "4242", 30000000},
                 {"30000000", "4243", 0},
                 {"30000000", "", 30000000},
                 {nullptr, "4242", 0},
                 {"0", nullptr, 0},
                 {"-5", nullptr, 0},
                 {"30s", nullptr, 0},
                 {"30000000", "42x", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pbxhost::ServiceNotifier::WatchdogUsec(c.usec, c.pid, 4242), c.expected)
            << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
}

TEST(ServiceNotifier, KeepsTheWatchdogAliveAtMostOnceASecond) {
    NotifySocket socket(false);
    ASSERT_TRUE(socket.Bound());
    // The interval is in microseconds, here 30 seconds, while KeepAlive takes its clock in
    // milliseconds.
    pbxhost::ServiceNotifier notifier(socket.Name(), 30000000);
    // The second is counted from the last keep-alive sent. 5000 is the first and goes out, 5999 is
    // 999 ms later and does not, 6000 is exactly 1000 ms later and does. A refused call must not
    // move the mark: if 5999 did, 6000 would be refused too. 9999 is again 1 ms short.
    const struct {
        int64_t at;
        bool sent;
    } calls[] = {{5000, true}, {5001, false}, {5999, false}, {6000, true}, {6500, false}, {9000, true}, {9999, false}};
    for (const auto& c : calls) EXPECT_EQ(notifier.KeepAlive(c.at), c.sent) << c.at;
    EXPECT_EQ(socket.Received(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1"}));
}

using pbxtoolstest::NullLine;
using pbxtoolstest::StepClock;

// A runtime on a real store but with a line that is a fake, its clock moved by the tests. They
// call the record's function pointers as the driver would.
class RuntimeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = pbxhost::Store::Open(dir.File("pbx.db"), pbxhost::Store::Mode::Create, error);
        ASSERT_TRUE(store) << error;
        // The line's own clock: its waits while down must not move the runtime's.
        link = std::make_unique<pbxhost::LinkSupervisor>(std::make_unique<NullLine>(), lineClock, 1);
        runtime = std::make_unique<pbxhost::HostRuntime>(*store, *link, nullptr, clock);
        // The pointer leads into the runtime, so it has to be fetched again whenever SetUp makes a
        // new one.
        record = &runtime->Record();
    }
    pbxtoolstest::TempDir dir;
    StepClock clock, lineClock;
    std::unique_ptr<pbxhost::Store> store;
    std::unique_ptr<pbxhost::LinkSupervisor> link;
    // Declared after the store and the link it is built on, so that it is destroyed before them.
    std::unique_ptr<pbxhost::HostRuntime> runtime;
    HostInterface* record = nullptr;
};

// PollLink in every pass, StopRequested in the acknowledgement wait's loop too: either keeps the
// watchdog fed, and a driver that calls back a thousand times a second sends one a second.
TEST_F(RuntimeServiceTest, TheDriversCallbacksKeepTheWatchdogAliveOnTheHostsClock) {
    NotifySocket socket(true);
    ASSERT_TRUE(socket.Bound());
    pbxhost::ServiceNotifier notifier(socket.Name(), 30000000);
    runtime->SetServiceNotifier(&notifier);
    // Three seconds of passes 1 ms apart.
    for (int i = 0; i < 3000; ++i, ++clock.now) record->PollLink(record->InstanceName);
    // The passes run from t to t+2999 ms; keep-alives leave at t, t+1000 and t+2000.
    EXPECT_EQ(socket.Received().size(), 3u);
    // Eleven seconds of an acknowledgement wait, which asks only StopRequested.
    for (int i = 0; i < 11000; ++i, ++clock.now) record->StopRequested(record->InstanceName);
    // The clock now stands at t+3000, a full second after the last keep-alive, so the first call
    // sends at once. The calls end at t+13999, which gives t+3000 to t+13000: eleven. Both
    // callbacks share one mark; with a mark each, the count here would not show it, but the rate
    // could double when a driver uses both.
    EXPECT_EQ(socket.Received(), std::vector<std::string>(11, "WATCHDOG=1"));
    // A driver that calls nothing sends nothing, however much time passes.
    clock.now += 60000;
    // The keep-alive depends on the driver's calls and on no timer, so a driver that hangs lets
    // the watchdog run out.
    EXPECT_TRUE(socket.Received().empty());
}

// The driver's events in the journal at their priority, whatever --quiet says of the terminal.
TEST_F(RuntimeServiceTest, TheDriversEventsReachTheJournalAtTheirPriorityWithoutAnEcho) {
    // Day 42877 is 2017-05-22, and the fraction times 86400 is 25752 seconds, that is 07:09:12,
    // the time in the expected lines.
    DateTimeValue when{42877.29805555556, PBX_DATETIME_VALID};
    {
        CapturedDiagnostics captured(true);
        record->LogEvent(record->InstanceName, &when, PBX_EVENT_LINK_DOWN);
        record->LogEvent(record->InstanceName, &when, PBX_EVENT_ANSWER_TIMEOUT);
        // The driver's texts are Windows-1250, where 0x9A is š. The journal line expected below
        // has it as UTF-8, and the rank is still that of an error answer.
        record->LogEvent(record->InstanceName, &when, "Primljen je odgovor gre\x9Ake 1:Refused");
        record->LogEvent(record->InstanceName, &when, PBX_EVENT_ACK_RECEIVED);
        record->SetLinkAlarm(record->InstanceName, 1);
        record->SetLinkAlarm(record->InstanceName, 0);
        EXPECT_EQ(captured.Text(),
                  "<3>pbxlink-host: event 2017-05-22 07:09:12  Prekinuta je veza sa telefonskom centralom\n"
                  "<4>pbxlink-host: event 2017-05-22 07:09:12  Istek vremena za odgovor: Telefonska Centrala se ne "
                  "odaziva\n"
                  "<4>pbxlink-host: event 2017-05-22 07:09:12  Primljen je odgovor greške 1:Refused\n"
                  "<6>pbxlink-host: event 2017-05-22 07:09:12  Primljen je ACK\n"
                  "<4>pbxlink-host: link alarm on: the link to the exchange failed\n"
                  "<5>pbxlink-host: link alarm off: the link is normal\n");
    }
    {
        // Not the journal: standard error stays as it was, the events go to the store (and the echo).
        CapturedDiagnostics captured(false);
        record->LogEvent(record->InstanceName, &when, PBX_EVENT_LINK_DOWN);
        record->SetLinkAlarm(record->InstanceName, 1);
        EXPECT_EQ(captured.Text(), "");
    }
    record->StopRequested(record->InstanceName);  // the pass ends: its events are committed
    // Four events from the first block and one from the second: being echoed to the journal or not
    // makes no difference to what is stored, and the alarm changes are not counted among the
    // events.
    EXPECT_EQ(store->Events(0, 0).size(), 5u);
}

// The operator's decimal comma comes from the host, so that no locale need be installed for it:
// the driver's summary (written with the process's locale) and the host's own come out the same
// with the Croatian locale, without it, and with a locale whose decimal sign is a point.
TEST_F(RuntimeServiceTest, CallSummariesHaveTheDecimalCommaWhateverTheLocale) {
    // Called with null, setlocale only asks. Its answer may be overwritten by the next setlocale
    // call, hence the copy in a string.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::vector<std::vector<std::string>> seen;
    for (const char* locale : {"hr_HR.UTF-8", "C", "xx_NOWHERE.UTF-8"}) {
        SCOPED_TRACE(locale);
        // A locale that is not installed makes setlocale fail and leave the old one in force.
        // Starting from "C" gives such a pass a known decimal point, and not whatever was set
        // before.
        std::setlocale(LC_NUMERIC, "C");
        std::setlocale(LC_NUMERIC, locale);
        // As the driver writes it, under the process's locale.
        char summary[128];
        std::snprintf(summary, sizeof summary, PBX_EVENT_CHARGE_SUMMARY_FORMAT, "101", "0123456", "22.05.2017 07:09:12",
                      1234.5);
        DateTimeValue when{42877.29805555556, PBX_DATETIME_VALID};
        // The highest event id so far, so that the listing below takes up only what this pass
        // adds.
        const int64_t before = store->Events(0, 0).empty() ? 0 : store->Events(0, 0).back().id;
        record->LogEvent(record->InstanceName, &when, summary);
        // Here the summary does not start the text, but follows the repeat's prefix; its charge
        // must get the comma all the same.
        record->LogEvent(record->InstanceName, &when, (std::string(PBX_EVENT_CHARGE_REPEATED) + summary).c_str());
        DateTimeSpanValue duration{75.0 / 86400.0, PBX_DATETIME_VALID};
        record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, "101", 3, 1234.5, "0123456");
        // The same call again: the first posting leaves no event, the second is recognised as a
        // repeat and the host writes its own text about it. With the two logged above, that makes
        // three texts in a pass.
        record->PostCallCharge(record->InstanceName, 105, &when, &when, &duration, "101", 3, 1234.5, "0123456");
        std::vector<std::string> texts;
        for (const auto& e : store->Events(before, 0)) texts.push_back(e.text);
        seen.push_back(texts);
        store = nullptr;
        std::filesystem::remove(dir.File("pbx.db"));
        // The next pass starts with an empty database and a new record. In the old one its first
        // posting would already be a repeat of this pass's call.
        SetUp();
    }
    // Put back before the assertions, because a failed ASSERT leaves the function at once and the
    // tests after it would run under the changed locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_EQ(seen[0][0], "Razgovor 101: 0123456 22.05.2017 07:09:12    1234,50\n");
    EXPECT_EQ(seen[0][1],
              std::string(PBX_EVENT_CHARGE_REPEATED) + "Razgovor 101: 0123456 22.05.2017 07:09:12    1234,50\n");
    EXPECT_EQ(seen[0][2], "Ponovljeni razgovor nije upisan dva puta: 101: 0123456 2017-05-22 07:09:12 0:01:15 1234,50");
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
}

TEST(DecimalComma, OnlyTheSummarysChargeChanges) {
    // Only a decimal point with two places at the end of a call summary changes. In the third row
    // the points in 1.01 and 01.23 stay, in the fourth the single place of 1.5 does not qualify,
    // and the fifth ends in 1.50 but is no summary. A text that already has the comma passes
    // through unchanged.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Razgovor 101: 0123456 22.05.2017 07:09:12       1.50\n",
         "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"},
        {"Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n",
         "Razgovor 101: 0123456 22.05.2017 07:09:12       1,50\n"},
        {"Razgovor 1.01: 01.23 22.05.2017 07:09:12      -0.25\n",
         "Razgovor 1.01: 01.23 22.05.2017 07:09:12      -0,25\n"},
        {"Razgovor 101: 0123456 22.05.2017 07:09:12 bez iznosa 1.5\n",
         "Razgovor 101: 0123456 22.05.2017 07:09:12 bez iznosa 1.5\n"},
        {"Primljen je paket: 1.50", "Primljen je paket: 1.50"},
        {"Razgovor 101: 12.50", "Razgovor 101: 12,50"},
    };
    for (const auto& c : cases) EXPECT_EQ(pbxhost::ChargeSummaryWithComma(c.in), c.out) << c.in;
    EXPECT_EQ(pbxhost::DecimalComma(1234.5), "1234,50");
    // 0.125 is exact in binary and so a true tie, which printf rounds to the even digit: 0.12, not
    // 0.13.
    EXPECT_EQ(pbxhost::DecimalComma(0.125), "0,12") << "rounded as printf rounds the double";
    EXPECT_EQ(pbxhost::DecimalComma(-3), "-3,00");
}

}  // namespace

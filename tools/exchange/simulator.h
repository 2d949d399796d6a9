// SPDX-License-Identifier: MIT
// The exchange simulator: one connection to the host at a time, the exchange's messages, its
// answers to the driver, faults on request, and the judgement of every answer it gets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exchange/answer_schedule.h"
#include "exchange/console.h"
#include "exchange/host_outcomes.h"
#include "exchange/ledger.h"
#include "exchange/options.h"
#include "exchange/pty_line.h"
#include "exchange/scenario.h"
#include "exchange/wire.h"

namespace pbxsim {

class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();

    // Runs until quit, the end of the scenario, end of standard input or a stop signal; the exit status.
    int Run(std::vector<Command> scenario);

    // The judgement so far, pending messages counted as unanswered; final: the run is over, and
    // what is pending stays unanswered. With --host-outcomes, the host's requests are read for
    // answers the exchange wrote that the driver did not take.
    Tally Summary(bool final = false) const;
    static std::string SummaryJson(const Tally& t);

private:
    using Running = RunningCommand;
    friend const std::vector<Verb>& Verbs();  // the verb table names the handlers below

    bool Listen();
    void CloseListener();
    void Accept();
    void Drop(const std::string& reason, double outageSeconds);
    void ReadClient();
    // The pseudo-terminal: the host's opening and closing of the device, and its bytes.
    void ReadPty();
    void ReadControl();
    void OnLine(const std::string& line);
    void AnswerDriver(const Message& m);
    // One acknowledgement of the driver's request, written now on the open connection; false
    // when it did not go out.
    bool WriteAnswer(const HeldAnswer& a);
    // Held answers whose connection closed: logged, never written.
    void DropAnswers(const std::vector<HeldAnswer>& answers, const std::string& why);
    void OnAcknowledgment(const Message& m);
    // Copies of unacknowledged charges, each in a frame of its own.
    void Resend(const std::vector<int64_t>& sequences);
    // One line for the integrator on standard output, in --control mode.
    void Say(const std::string& line);

    // Own messages, batched as the fault asks; acks go out at once in their own frame.
    void SendMessage(const std::string& command, const Fields& fields);
    void SendRawText(const std::string& cp1250Text);
    void FlushBatch();
    // True when the whole frame went out on a connection.
    bool WriteFrame(const std::vector<std::string>& texts);
    void WriteBytes(const std::string& bytes);

    // Runs queued commands until one has to wait; false when the simulator is to stop.
    bool Pump();
    // True when the command has finished.
    bool Step(Running& r);
    // The verbs' handlers, each true when its command has finished.
    bool RunSend(Running& r);
    bool RunCharge(Running& r);
    bool RunCharges(Running& r);
    bool RunRaw(Running& r);
    bool RunSleep(Running& r);
    bool RunWaitConnect(Running& r);
    bool RunWaitMessage(Running& r);
    bool RunSettle(Running& r);
    bool RunAck(Running& r);
    bool RunDrop(Running& r);
    bool RunFault(Running& r);
    bool RunStats(Running& r);
    bool RunEcho(Running& r);
    bool RunQuit(Running& r);
    // Argument i as seconds, or the fallback when it is absent.
    static double Seconds(const Command& c, size_t i, double fallback);
    // Whether more than limit seconds have passed since the command started.
    bool Expired(const Running& r, double limit) const;
    // A text of the command line in Windows-1250; false (and the command's error) when it cannot be.
    bool CodePage(const Running& r, const std::string& utf8, std::string& out);
    void Reply(const Running& r, bool ok, const std::string& detail = "");
    Fields RandomCharge();

    void Log(const std::string& jsonBody);
    int64_t NowMs() const;

    SimOptions o_;
    Console console_;
    std::FILE* log_ = nullptr;
    int listenFd_ = -1;
    int clientFd_ = -1;
    PtyLine pty_;  // with --pty; clientFd_ is its master
    int64_t reopenAtMs_ = -1;
    bool stdinOpen_ = true;
    std::string controlBuffer_;
    LineSplitter lines_;
    std::deque<Running> queue_;
    bool quit_ = false;
    bool scenarioFailed_ = false;
    int64_t nextSequence_ = 0;
    unsigned frameCounter_ = 0;
    int ownMessagesSent_ = 0;
    bool dropAfterDone_ = false;
    std::vector<std::string> batch_;
    std::vector<int64_t> batchSequences_;
    std::deque<AckMode> ackOverrides_;
    uint64_t connection_ = 0;  // counts the connections; the open one's number while clientFd_ >= 0
    AnswerSchedule held_;
    std::vector<Confirmation> confirmations_;  // the answers written to the driver's requests
    Ledger ledger_;
    std::mt19937 random_;
    int64_t startMs_ = 0;
};

}  // namespace pbxsim

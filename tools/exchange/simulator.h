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

#include "exchange/options.h"
#include "exchange/scenario.h"
#include "exchange/wire.h"

namespace pbxsim {

struct Answer {
    bool success = false;
    std::string errorCode;
    std::string errorMessage;
};

// One message the exchange sent and what the driver answered to it.
struct SentMessage {
    int64_t sequence = 0;
    std::string command;
    Expectation expectation = Expectation::Positive;
    std::vector<Answer> answers;
    bool lost = false;    // the connection went before the answers came
    bool judged = false;  // all expected answers came (or it was given up)
    bool right = false;
};

// How the driver's answers compare with what each message called for.
struct Tally {
    std::map<std::string, int> sent;      // by command
    std::map<std::string, int> received;  // the driver's own messages, by command
    int answeredRight = 0;
    int answeredWrong = 0;
    int unanswered = 0;
    int lost = 0;
    int strayAcks = 0;  // for a Sequence the exchange never sent
    std::vector<std::string> problems;
};

class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();

    // Runs until quit, the end of the scenario, end of standard input or a stop signal; the exit status.
    int Run(std::vector<Command> scenario);

    // The judgement so far, pending messages counted as unanswered.
    Tally Summary() const;
    std::string SummaryJson() const;

private:
    struct Timer {
        int64_t dueMs;
        std::string ackText;  // a late acknowledgement
    };
    struct Running {
        Command command;
        int64_t startedMs = 0;
        int remaining = 0;  // charges
        int64_t nextMs = 0;
        bool fromControl = false;
    };

    bool Listen();
    void CloseListener();
    void Accept();
    void Drop(const std::string& reason, double outageSeconds);
    void ReadClient();
    void ReadControl();
    void OnLine(const std::string& line);
    void AnswerDriver(const Message& m);
    void OnAcknowledgment(const Message& m);
    void Judge(SentMessage& s, bool final);

    // Own messages, batched as the fault asks; acks go out at once in their own frame.
    void SendMessage(const std::string& command, const Fields& fields);
    void SendRawText(const std::string& cp1250Text);
    void FlushBatch();
    void WriteFrame(const std::vector<std::string>& texts);
    void WriteBytes(const std::string& bytes);

    // Runs queued commands until one has to wait; false when the simulator is to stop.
    bool Pump();
    // True when the command has finished.
    bool Step(Running& r);
    void Reply(const Running& r, bool ok, const std::string& detail = "");
    Fields RandomCharge();

    void Log(const std::string& jsonBody);
    int64_t NowMs() const;

    SimOptions o_;
    std::FILE* log_ = nullptr;
    int listenFd_ = -1;
    int clientFd_ = -1;
    int ptySlaveFd_ = -1;
    std::string ptyName_;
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
    std::deque<AckMode> ackOverrides_;
    std::vector<Timer> timers_;
    std::map<int64_t, SentMessage> sent_;  // by Sequence, the latest message of each number
    Tally tally_;
    std::mt19937 random_;
    int64_t startMs_ = 0;
};

}  // namespace pbxsim

// SPDX-License-Identifier: MIT
// The exchange's book of what it sent: the answers each message got, the verdict on them, and
// when an unacknowledged charge is due to be sent again. Times are passed in, so no clock here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exchange/wire.h"

namespace pbxsim {

struct Answer {
    bool success = false;
    std::string errorCode;
    std::string errorMessage;  // UTF-8
};

// One message the exchange sent and what the driver answered to it.
struct SentMessage {
    int64_t sequence = 0;
    std::string command;  // UTF-8
    Expectation expectation = Expectation::Positive;
    std::string text;            // the exact bytes, for copies
    bool retransmitted = false;  // sent again until some acknowledgement comes
    int copies = 0;              // written in full on a connection
    int64_t lastSentMs = 0;
    uint64_t order = 0;  // the Sequence wraps; this does not
    std::vector<Answer> answers;
    bool lost = false;  // the connection went before any answer came
};

enum class Verdict { Pending, Right, Wrong, Unanswered, Lost };

// The driver answers each copy it reads once: a message sent once gets exactly one answer, a
// retransmitted one at least one and at most one per copy, and every answer must be what the
// message called for (so a positive and a negative one for the same charge are wrong).
// final: no more answers will come.
Verdict Judge(const SentMessage& s, bool final);
// "Sequence 5 (PostCharge): expected positive, got ..." for a Wrong or Unanswered verdict.
std::string Complaint(const SentMessage& s);

// How the driver's answers compare with what each message called for.
struct Tally {
    std::map<std::string, int> sent;      // by command, each message once however often copied
    std::map<std::string, int> received;  // the driver's own messages, by command
    int answeredRight = 0;
    int answeredWrong = 0;
    int unanswered = 0;
    int lost = 0;
    int strayAcks = 0;   // for a Sequence the exchange never sent
    int unreadable = 0;  // lines that are no well-formed message
    int resent = 0;      // copies after the first
    // Answers the exchange wrote to the driver's check-ins and check-outs that the host recorded
    // as unanswered; -1 when the host's database is not given (--host-outcomes), and the ledger never knows.
    int lostConfirmations = -1;
    std::vector<std::string> problems;
};

class Ledger {
public:
    // retransmitMs 0: nothing is sent again, and what the line loses is lost.
    explicit Ledger(int64_t retransmitMs = 0) : retransmitMs_(retransmitMs) {}

    // A new message under its Sequence; one still pending under the same number is judged as it stands.
    void Record(int64_t sequence, const std::string& command, Expectation expectation, const std::string& text);
    // A copy of the message went out in full.
    void Written(int64_t sequence, int64_t nowMs);
    // An acknowledgement from the driver; false (and a stray one) when the exchange never sent that Sequence.
    bool Acknowledged(int64_t sequence, bool hasSequence, const Answer& answer);
    void Unreadable(const std::string& problem);
    void Received(const std::string& command) { received_[command]++; }
    int ReceivedCount(const std::string& command) const {
        auto it = received_.find(command);
        return it == received_.end() ? 0 : it->second;
    }
    void Problem(const std::string& problem) { problems_.push_back(problem); }
    // Messages not retransmitted that wait for an answer are lost with the connection; charges
    // that are retransmitted wait for the next one.
    void ConnectionLost();

    // Retransmitted charges whose last copy went out retransmitMs ago or more, in the order sent.
    std::vector<int64_t> Due(int64_t nowMs) const;
    // When the next one falls due, if any is waiting.
    std::optional<int64_t> NextDueMs() const;
    // Every retransmitted charge without an answer, in the order sent: what a new connection gets.
    std::vector<int64_t> Unacknowledged() const;
    const SentMessage* Find(int64_t sequence) const;

    int Pending() const;
    // The judgement; with final, whatever is still pending counts as unanswered with its complaint,
    // otherwise pending messages count as unanswered without one.
    Tally Summary(bool final) const;

private:
    void Archive(const SentMessage& s, Verdict v);

    int64_t retransmitMs_;
    uint64_t nextOrder_ = 0;
    std::map<int64_t, SentMessage> live_;  // by Sequence, the latest message of each number
    Tally archived_;                       // verdicts of messages whose number was used again
    std::map<std::string, int> sent_, received_;
    int strays_ = 0, unreadable_ = 0, resent_ = 0;
    std::vector<std::string> problems_;
};

}  // namespace pbxsim

// SPDX-License-Identifier: MIT
// The verdict on each message's answers and the schedule of the charges sent again.
#include "exchange/ledger.h"

#include <algorithm>

namespace pbxsim {
namespace {

// Keeps each message sent under its Sequence, collects copies and answers on it, and works out the
// verdict afresh from those facts each time it is asked for. Record opens an entry, Written and
// Acknowledged add to it, and ConnectionLost closes what can no longer be answered. When a
// Sequence is used again, the old entry shrinks to a count in archived_ and perhaps a complaint in
// problems_. Summary starts from these and adds the live entries, so no message is counted twice.
const char* ExpectationText(Expectation e) {
    switch (e) {
        case Expectation::Positive: return "positive";
        case Expectation::Refused: return "negative 99";
    }
    return "?";
}

// A refusal counts only with the code 99: a negative answer with another code fits neither
// expectation.
bool Fits(Expectation e, const Answer& a) {
    switch (e) {
        case Expectation::Positive: return a.success;
        case Expectation::Refused: return !a.success && a.errorCode == "99";
    }
    return false;
}

std::string AnswersText(const std::vector<Answer>& answers) {
    if (answers.empty()) return "nothing";
    std::string t;
    for (const auto& a : answers) {
        if (!t.empty()) t += " then ";
        t += a.success ? "positive" : "negative " + a.errorCode + " '" + a.errorMessage + "'";
    }
    return t;
}

// Folds only A to Z, so PostCharge and POSTCHARGE both match whatever the locale.
bool IsCharge(const std::string& command) {
    static const std::string charge = "postcharge";
    if (command.size() != charge.size()) return false;
    for (size_t i = 0; i < charge.size(); ++i) {
        char c = command[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != charge[i]) return false;
    }
    return true;
}

// The floor of 1 covers an answer booked before any copy was: copies 0 allows one answer, copies 3
// allows three.
size_t AllowedAnswers(const SentMessage& s) { return s.retransmitted ? static_cast<size_t>(std::max(1, s.copies)) : 1; }

}  // namespace

// An answer outweighs loss: lost and final matter only while the list of answers is empty.
Verdict Judge(const SentMessage& s, bool final) {
    if (s.answers.empty()) {
        if (s.lost) return Verdict::Lost;
        return final ? Verdict::Unanswered : Verdict::Pending;
    }
    // A charge with copies 2 may have one or two answers; a third makes it Wrong even if all are
    // positive.
    if (s.answers.size() > AllowedAnswers(s)) return Verdict::Wrong;
    for (const auto& a : s.answers)
        if (!Fits(s.expectation, a)) return Verdict::Wrong;
    return Verdict::Right;
}

std::string Complaint(const SentMessage& s) {
    std::string expected = ExpectationText(s.expectation);
    if (s.retransmitted && (s.copies > 1 || s.answers.size() > 1))
        expected += ", at most one per copy sent (" + std::to_string(s.copies) + ")";
    return "Sequence " + std::to_string(s.sequence) + " (" + s.command + "): expected " + expected + ", got " +
           AnswersText(s.answers);
}

void Ledger::Record(int64_t sequence, const std::string& command, Expectation expectation, const std::string& text) {
    // The old message is judged as final because any later acknowledgement with this number goes
    // to the new one.
    if (auto it = live_.find(sequence); it != live_.end()) {
        Archive(it->second, Judge(it->second, true));
        live_.erase(it);
    }
    SentMessage s;
    s.sequence = sequence;
    s.command = command;
    s.expectation = expectation;
    s.text = text;
    s.retransmitted = retransmitMs_ > 0 && IsCharge(command);
    // Gives the lists a sending order that map order cannot, as live_ is sorted by Sequence.
    s.order = nextOrder_++;
    live_.emplace(sequence, std::move(s));
    sent_[command]++;
}

void Ledger::Written(int64_t sequence, int64_t nowMs) {
    auto it = live_.find(sequence);
    if (it == live_.end()) return;
    // The first copy raises copies to 1 and is no resend; the second makes it 2 and counts.
    if (++it->second.copies > 1) ++resent_;
    it->second.lastSentMs = nowMs;
}

bool Ledger::Acknowledged(int64_t sequence, bool hasSequence, const Answer& answer) {
    // An acknowledgement without a Sequence takes the same path as one with an unknown number, and
    // the sequence argument is then not used.
    auto it = hasSequence ? live_.find(sequence) : live_.end();
    if (it == live_.end()) {
        ++strays_;
        problems_.push_back(hasSequence ? "acknowledgement for Sequence " + std::to_string(sequence) +
                                              ", which the exchange did not send"
                                        : std::string("acknowledgement without a Sequence"));
        return false;
    }
    it->second.answers.push_back(answer);
    return true;
}

void Ledger::Unreadable(const std::string& problem) {
    ++unreadable_;
    problems_.push_back(problem);
}

void Ledger::ConnectionLost() {
    for (auto& [seq, s] : live_)
        if (!s.retransmitted && s.answers.empty()) s.lost = true;
}

std::vector<int64_t> Ledger::Due(int64_t nowMs) const {
    std::vector<std::pair<uint64_t, int64_t>> due;
    // With retransmitMs_ 2000 and a last copy at 5000, the charge is due from 7000 on. One with no
    // full copy yet has no time to count from and is left out.
    for (const auto& [seq, s] : live_)
        if (s.retransmitted && s.answers.empty() && s.copies > 0 && nowMs - s.lastSentMs >= retransmitMs_)
            due.emplace_back(s.order, seq);
    std::sort(due.begin(), due.end());
    std::vector<int64_t> out;
    for (const auto& [order, seq] : due) out.push_back(seq);
    return out;
}

// Uses the same conditions as Due, so a charge whose time is returned here is in Due's list at
// that time, unless it was answered meanwhile.
std::optional<int64_t> Ledger::NextDueMs() const {
    std::optional<int64_t> next;
    for (const auto& [seq, s] : live_)
        if (s.retransmitted && s.answers.empty() && s.copies > 0) {
            int64_t at = s.lastSentMs + retransmitMs_;
            if (!next || at < *next) next = at;
        }
    return next;
}

std::vector<int64_t> Ledger::Unacknowledged() const {
    std::vector<std::pair<uint64_t, int64_t>> waiting;
    // Unlike Due, this asks for no earlier copy, so a charge that was recorded but never written
    // in full is included.
    for (const auto& [seq, s] : live_)
        if (s.retransmitted && s.answers.empty()) waiting.emplace_back(s.order, seq);
    std::sort(waiting.begin(), waiting.end());
    std::vector<int64_t> out;
    for (const auto& [order, seq] : waiting) out.push_back(seq);
    return out;
}

const SentMessage* Ledger::Find(int64_t sequence) const {
    auto it = live_.find(sequence);
    return it == live_.end() ? nullptr : &it->second;
}

int Ledger::Pending() const {
    int n = 0;
    for (const auto& [seq, s] : live_) n += Judge(s, false) == Verdict::Pending ? 1 : 0;
    return n;
}

void Ledger::Archive(const SentMessage& s, Verdict v) {
    switch (v) {
        case Verdict::Right: archived_.answeredRight++; break;
        case Verdict::Lost: archived_.lost++; break;
        case Verdict::Wrong:
            archived_.answeredWrong++;
            problems_.push_back(Complaint(s));
            break;
        // Both cases count alike, though Record judges with final set and so never passes Pending.
        case Verdict::Pending:
        case Verdict::Unanswered:
            archived_.unanswered++;
            problems_.push_back(Complaint(s));
            break;
    }
}

Tally Ledger::Summary(bool final) const {
    Tally t = archived_;
    t.sent = sent_;
    t.received = received_;
    t.strayAcks = strays_;
    t.unreadable = unreadable_;
    // Unreadable lines also count as wrong answers: 2 wrong messages and 1 unreadable line give
    // answeredWrong 3.
    t.answeredWrong += unreadable_;
    t.resent = resent_;
    t.problems = problems_;
    std::vector<std::pair<uint64_t, const SentMessage*>> ordered;
    for (const auto& [seq, s] : live_) ordered.emplace_back(s.order, &s);
    // Order numbers are unique, so the pointers in the pairs never decide, and live complaints
    // follow the order sent.
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [order, s] : ordered) {
        switch (Judge(*s, final)) {
            case Verdict::Pending: t.unanswered++; break;
            case Verdict::Right: t.answeredRight++; break;
            case Verdict::Lost: t.lost++; break;
            case Verdict::Wrong:
                t.answeredWrong++;
                t.problems.push_back(Complaint(*s));
                break;
            case Verdict::Unanswered:
                t.unanswered++;
                t.problems.push_back(Complaint(*s));
                break;
        }
    }
    return t;
}

}  // namespace pbxsim

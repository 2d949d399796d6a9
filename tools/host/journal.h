// SPDX-License-Identifier: MIT
// The fallback for call charges the store cannot take: "<database>.charge-journal" unless
// --journal puts it elsewhere (best on another file system, so that a full disk does not take it
// with the database), one JSON line per charge, appended and synced before the driver
// acknowledges the charge, and moved into the store (each call once) by the next `run` or by
// `charges --import-journal`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/store.h"

namespace pbxhost {

// The journal's place when --journal and PBXLINK_JOURNAL leave it to the default.
std::string JournalPath(const std::string& database);

// Appends the charge to the journal at `journal` and syncs it to disk; the file is created
// owner-only. false: error says why, and the journal is as it was (no part of the line stays).
bool AppendToJournal(const std::string& journal, const StoredCharge& charge, std::string& error);

struct JournalImport {
    bool found = false;  // there was a journal with lines in it
    int read = 0;        // charges read from it
    int stored = 0;      // of those, new to the store
    int repeated = 0;    // of those, in the store already (an earlier import cut short, a retransmission)
    int unreadable = 0;  // lines that are not a charge: set aside in UnreadableJournalPath
    int torn = 0;        // an unfinished last line (a crash while writing it; never acknowledged)
};

// Where the import puts the journal's lines that are not call charges, so that they never stop
// the others from being imported: "<journal>.unreadable", owner-only, for the operator to read.
std::string UnreadableJournalPath(const std::string& journal);
// Lines set aside there so far; -1 when the file is there but cannot be read.
int64_t UnreadableJournalLines(const std::string& journal);
// For `status`: one line naming them and where they are, empty when there are none.
std::string UnreadableJournalNote(const std::string& journal);

// Moves the journal's charges into the store in one transaction keyed by each call's data, sets
// its unreadable lines aside (said on standard error and in the event log), then empties the
// journal. Interrupted anywhere, it leaves every charge in the store or the journal, and a repeat
// stores none twice. false: the journal is kept, error says why.
bool ImportJournal(Store& store, const std::string& journal, JournalImport& result, std::string& error);

// For the terminal: what an import did.
std::string DescribeImport(const JournalImport& result, const std::string& journal);

// What `run` does when it opens the store: imports the journal, says so on standard error and in
// the event log, and goes on whatever the outcome (a journal it cannot empty stays for later).
void ImportAtStart(Store& store, const std::string& journal);

// One journal line (without its line feed), and back: JSON whatever the values. Texts keep their
// Windows-1250 bytes: each byte outside printable ASCII is written \u00XX. Numbers keep every
// bit of the double; one that is not finite has no JSON form and is written null, which reads
// back as no charge (the runtime refuses such a charge before it comes here).
std::string JournalLine(const StoredCharge& charge);
std::optional<StoredCharge> ParseJournalLine(std::string_view line);

}  // namespace pbxhost

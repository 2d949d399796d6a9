// SPDX-License-Identifier: MIT
// The front desk's and the operator's commands: views of the store, readable while `run` writes.
// Only `run` creates the database; the views open it read-only, so an operator who may only read
// it can watch.
#include "host/commands.h"
#include "host/diagnostics.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/console_text.h"
#include "common/cp1250.h"
#include "common/json_text.h"
#include "common/utf8_path.h"
#include "host/file_mode.h"
#include "host/instance_lock.h"
#include "host/journal.h"
#include "host/signals.h"
#include "host/store_values.h"

namespace pbxhost {
namespace {

using pbxtools::Cp1250ToUtf8;
using pbxtools::JsonString;
using pbxtools::PadRight;
using pbxtools::Utf8ToCp1250;

// The desk commands open the store as Existing because they queue requests, and the views open it
// ReadOnly. A null return means the reason has already gone out through Fail, so callers just
// return kExitFailure and add no message of their own.
std::unique_ptr<Store> OpenStore(const DatabaseLocation& db, Store::Mode mode) {
    // Asked first: a database this account may not reach is there all the same, and "no database"
    // would send the operator to start a second run.
    if (const std::string denied = DatabasePermissionProblem(db.path, mode != Store::Mode::ReadOnly); !denied.empty()) {
        Fail(denied + " (" + db.SourceText() + ")");
        return nullptr;
    }
    // The error_code form keeps exists from throwing. A look that fails counts as "not there",
    // which is why the permission question has to come before it.
    std::error_code ec;
    if (mode != Store::Mode::Create && !std::filesystem::exists(pbxtools::PathFromUtf8(db.path), ec)) {
        // A command that made its own file here would queue what no `run` ever serves.
        Fail("no database at " + db.path + " (" + db.SourceText() +
             "); only 'run' creates it: start 'run' first, or point --db or PBXLINK_DB at the database 'run' serves");
        return nullptr;
    }
    std::string error;
    auto store = Store::Open(db.path, mode, error);
    // The source goes with the error because the path may have come from a flag, the environment
    // or a settings file, and the operator has to know which one to correct.
    if (!store) Fail(error + " (" + db.SourceText() + ")");
    return store;
}

// A name as the exchange and the store will hold it; nothing when Windows-1250 cannot.
std::optional<std::string> ToCodePage(const std::string& what, const std::string& utf8) {
    // Filled by the conversion when it fails, so the message can name the exact character instead
    // of only rejecting the whole name.
    std::string offending;
    auto converted = Utf8ToCp1250(utf8, &offending);
    if (!converted)
        Fail("the " + what + " '" + utf8 + "' cannot be written in Windows-1250, the exchange's code page (" +
             offending + " has no place in it)");
    return converted;
}

// A field as RFC 4180 has it: quoted, with its quotes doubled, when it holds the separator, a
// quote or a line end.
std::string CsvField(const std::string& text, char separator) {
    // The separator belongs to the searched set, so the need for quotes depends on the style: 1,50
    // is quoted when fields are split by a comma and stays bare when they are split by a
    // semicolon.
    if (text.find_first_of(std::string("\"\n\r") + separator) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // The extra quote goes in before the character itself, so a"b comes out as "a""b" once the
        // outer quotes are on.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The table and the JSON take FormatAmount's default form. Only the CSV passes a decimal
// separator, so a change here does not reach the CSV.
std::string Money(int64_t amount) { return FormatAmount(amount); }

// The sum of the amounts, in integers; nothing past the range of 64 bits.
std::optional<int64_t> Total(const std::vector<StoredCharge>& charges) {
    // The builtin reports overflow instead of wrapping, and the sum so far is then dropped.
    // ChargesCommand prints "beyond 64 bits" in that case, never a wrong total.
    int64_t total = 0;
    for (const auto& c : charges)
        if (__builtin_add_overflow(total, c.amount, &total)) return std::nullopt;
    return total;
}

// The exchange's time of a call for the tables and CSV, "YYYY-MM-DD HH:MM:SS".
std::string CallTimeText(const StoredCharge& c, const char* none) {
    // The caller chooses what stands for a missing time: the CSV passes an empty string to leave
    // the column blank, the table passes "(invalid)". WallTimeText is not handed an empty text
    // from here.
    return c.callTimeText.empty() ? none : WallTimeText(c.callTimeText);
}

// An empty stored time becomes JSON null rather than "", so a reader can tell a missing value
// without comparing strings.
std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// Stored event text is in Windows-1250 and may end in line ends of its own. They are cut because
// the callers add their own: "ready\r\n" becomes "ready". Line ends inside the text stay.
std::string EventText(const std::string& cp1250) {
    std::string text = Cp1250ToUtf8(cp1250);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Lines in the charge journal, that is charges waiting outside the store; -1 when unreadable,
// and then said on standard error: "none" would hide charges from the bill.
int64_t JournalCharges(const std::string& path) {
    const std::filesystem::path journal = pbxtools::PathFromUtf8(path);
    std::ifstream in(journal, std::ios::binary);
    // Saved at once, because the exists call below may change errno before the warning uses it.
    const int why = errno;
    std::error_code ec;
    // A journal that is simply absent means no charges wait, so the answer is 0. When permission
    // stops even the look for the file, nobody can say it is absent, and the code goes on to the
    // warning and -1. The error of that look, if there is one, is preferred to that of the open.
    if (!in) {
        if (!std::filesystem::exists(journal, ec) && ec.value() != EACCES && ec.value() != EPERM) return 0;
        Warn("cannot read the charge journal " + path + ": " + AccessErrorText(ec ? ec.value() : why) +
             "; call charges may wait in it that are not counted here");
        return -1;
    }
    // Empty lines do not count, while a last line without a line feed does: "a\n\nb" gives 2.
    int64_t lines = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) ++lines;
    return lines;
}

// The serving run's state file; nothing when it cannot be read, said when it is for want of
// permission (the alarm and the charges held in memory are then seen only through the database).
std::optional<RunState> ReadServingState(const std::string& database) {
    // Receives the cause of a failed read. Only the two permission errors are reported; any other
    // failure, such as a state file that does not exist, silently gives nothing.
    int why = 0;
    auto state = ReadRunState(RunStatePath(database), &why);
    if (!state && (why == EACCES || why == EPERM))
        Warn("cannot read " + RunStatePath(database) + ": " + AccessErrorText(why) +
             "; the alarm and the call charges the run holds in memory are seen only through the database");
    return state;
}

// The state file of the `run` that serves the database; nothing when none does.
std::optional<RunState> ServingRunState(const std::string& database) {
    int64_t pid = 0;
    // The lock is asked before the state file, so a file left behind by a run that has ended is
    // not taken for the present state. The pid is needed only for the call.
    if (!InstanceRunning(database, pid)) return std::nullopt;
    return ReadServingState(database);
}

// A code outside the four listed is shown as it stands, so 68 reads "code 68" and the request
// still appears in the list.
std::string RequestKind(const std::string& code) {
    if (code == "66" || code == "76") return "check-in";
    if (code == "67" || code == "77") return "check-out";
    return "code " + code;
}

// Where a request stands, in the front desk's words.
std::string RequestState(const StoredRequest& r) {
    // For an unfinished request the fetch time tells the two stages apart: without one it still
    // waits in the queue, with one it has been taken for sending but has no result yet.
    if (!r.completed) return r.fetchedAt.empty() ? "queued" : "being sent (since " + WallTimeText(r.fetchedAt) + ")";
    // A recorded outcome decides the wording before the status is looked at. None leaves the
    // switch, so that the status below can still explain a completed request without an outcome.
    switch (r.outcome) {
        case RequestOutcome::Accepted: return "accepted";
        case RequestOutcome::Refused: return "REFUSED by the exchange: " + Cp1250ToUtf8(r.outcomeDetail);
        case RequestOutcome::NoAnswer: return "NO ANSWER from the exchange";
        case RequestOutcome::SendFailed: return "FAILED to send";
        case RequestOutcome::None: break;
    }
    if (r.status == "0003") return "not sent: the driver does not know this request";
    return "done, no answer recorded";
}

}  // namespace

// For "hr_HR.UTF-8" the base is "hr_HR" and the language "hr", which is in the list, so the answer
// is true. "C" and an empty name match nothing and give false, the decimal point.
bool LocaleHasDecimalComma(const std::string& name) {
    // language[_territory][.codeset][@modifier]
    const std::string base = name.substr(0, name.find_first_of(".@"));
    // Without an underscore find returns npos and the whole base is the language, so a plain "de"
    // works too.
    const std::string language = base.substr(0, base.find('_'));
    static const char* const kCommaLanguages[] = {
        "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo",
        "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "lt", "lv", "mk", "nb", "nl",
        "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};
    // Where a decimal-comma language is written with a point.
    static const char* const kPointPlaces[] = {"de_CH", "de_LI", "it_CH", "es_MX", "es_US", "es_PR",
                                               "es_DO", "es_GT", "es_HN", "es_NI", "es_PA", "es_SV"};
    // The exceptions must come first: "de_CH" would otherwise match "de" below and get a comma.
    // They are compared with the whole base, so codeset and modifier make no difference.
    for (const char* place : kPointPlaces)
        if (base == place) return false;
    for (const char* l : kCommaLanguages)
        if (language == l) return true;
    return false;
}

// The environment comes in as a function, so the choice can be made from given values without
// touching the process's own variables. ChargesCommand passes std::getenv.
CsvStyle ChargesCsvStyle(const Options& o, const std::function<const char*(const char*)>& environment) {
    bool comma = false;
    // Tells "no variable was set" from "a variable chose the point". Only the Windows branch reads
    // it, hence the attribute for the other builds.
    [[maybe_unused]] bool known = false;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = environment(variable);
        // A variable set to nothing counts as unset and the next one is asked.
        if (!value || !*value) continue;
        comma = LocaleHasDecimalComma(value);
        known = true;
        // The first variable with a value settles the matter, even when it names a locale with a
        // point: LC_ALL=C with LANG=hr_HR.UTF-8 gives the point.
        break;
    }
#ifdef _WIN32
    // Excel takes both from the user's regional settings.
    char decimal[8] = {}, list[8] = {};
    // Both settings must be readable. If either query fails, the code falls through to the style
    // below, with comma still false.
    if (!known && GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal) > 0 &&
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLIST, list, sizeof list) > 0) {
        CsvStyle style;
        style.point = o.decimalComma ? ',' : decimal[0] == ',' ? ',' : '.';
        // The regional list separator may be longer than one character, but the style holds only
        // one. A longer one, or a quote, which would clash with the CSV quoting, gives way to a
        // comma.
        style.separator = o.csvSeparator ? o.csvSeparator : list[1] == 0 && list[0] != '"' ? list[0] : ',';
        style.bom = o.bom;
        return style;
    }
#endif
    CsvStyle style;
    style.point = o.decimalComma || comma ? ',' : '.';
    // An explicit separator wins over the locale. Without options, "hr_HR.UTF-8" gives ';' between
    // fields and ',' in the money, so 1,50 needs no quotes.
    style.separator = o.csvSeparator ? o.csvSeparator : comma ? ';' : ',';
    style.bom = o.bom;
    return style;
}

int StatusExitCode(const LinkStatus& s, bool served, int64_t journalCharges, const std::optional<RunState>& runState,
                   int64_t setAsideLines) {
    // Comes before the alarm checks: with no run serving, the answer is 4 even if the database
    // still records an alarm or charges wait in the journal.
    if (!served) return kExitNotServed;
    // The tests are != 0 and not > 0 because -1 stands for a journal that could not be read. That
    // may hide charges, so it raises the alarm as well. An empty state, from a link never started,
    // is not "up" either.
    if (s.alarm == 1 || journalCharges != 0 || setAsideLines != 0 || s.state != "up") return kExitAlarm;
    // The run's own state can only add a reason for the alarm exit; it does not cancel one found
    // in the database or the journal.
    if (runState && (runState->alarm == 1 || runState->held > 0 || runState->unrecordedAlarms > 0)) return kExitAlarm;
    return 0;
}

namespace {

// One line of standard input without its line end (LF or CR LF); nothing at the end of the input.
// A line is read whole but kept only up to a bound: no name is that long.
std::optional<std::string> InputLine() {
    std::string line;
    // An int, because EOF has to stay distinct from every byte value, including 0xFF.
    int c = 0;
    // Separates an empty line from the end of input: "\n" gives an empty string, no bytes at all
    // give nothing. A last line without a line feed still counts.
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Bytes past the bound are read and dropped, so memory stays limited and the next call
        // still starts at the following line, not in the middle of this one.
        if (line.size() <= 1000) line += static_cast<char>(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The names of --names-from-stdin: the first name on the first line, the last name on the second.
bool NamesFromInput(std::string& first, std::string& last) {
    auto a = InputLine();
    // The second line is read only when there was a first, and the message below uses the same
    // distinction to say which name is missing.
    auto b = a ? InputLine() : std::nullopt;
    if (!a || !b) {
        Fail(
            "--names-from-stdin reads two lines, the first name and then the last name; standard input ended "
            "before the " +
            std::string(a ? "last" : "first") + " name");
        return false;
    }
    // Both names are checked before either is handed out, and each problem names its input line so
    // the caller can find it.
    for (auto [what, name] : {std::pair{"the first name (line 1 of standard input)", &*a},
                              std::pair{"the last name (line 2 of standard input)", &*b}}) {
        if (std::string problem = NameProblem(what, *name); !problem.empty()) {
            Fail(problem);
            return false;
        }
    }
    // Reached only when both lines passed, so after a failure the caller's strings are unchanged.
    first = *a;
    last = *b;
    return true;
}

}  // namespace

// Names travel from the options or standard input, as UTF-8, through the Windows-1250 conversion
// into the store, which queues the request for the run to send. Success therefore means "queued";
// the exchange's answer shows up later in the requests view.
int CheckInCommand(const Options& given, const DatabaseLocation& db) {
    // A copy, because names read from standard input replace those in the options, which are
    // const.
    Options o = given;
    if (o.namesFromStdin && !NamesFromInput(o.firstName, o.lastName)) return kExitUsage;
    auto first = ToCodePage("first name", o.firstName);
    auto last = ToCodePage("last name", o.lastName);
    // Tested after both conversions, so two unwritable names are both reported in one go. The
    // store is not open yet, so nothing has been queued.
    if (!first || !last) return kExitFailure;
    auto store = OpenStore(db, Store::Mode::Existing);
    if (!store) return kExitFailure;
    Guest guest{o.room, o.guestNumber, *first, *last, o.language};
    int64_t id = 0;
    // Used for the refusal below, which names the guest who holds the room so the desk knows whom
    // to check out.
    Guest occupant;
    switch (store->CheckIn(guest, id, &occupant)) {
        case Store::DeskResult::Queued:
            // Prints the names as typed, in UTF-8; the copies in guest are already in the
            // exchange's code page and would need converting back.
            pbxtools::PrintText(stdout, "queued check-in of %s %s (guest %s) into room %s, request %lld\n",
                                o.firstName.c_str(), o.lastName.c_str(), o.guestNumber.c_str(), o.room.c_str(),
                                static_cast<long long>(id));
            return 0;
        case Store::DeskResult::RoomOccupied:
            Fail("room " + o.room + " is occupied by guest " + occupant.guestNumber + " (" +
                 Cp1250ToUtf8(occupant.firstName) + " " + Cp1250ToUtf8(occupant.lastName) + "); check it out first");
            return kExitFailure;
        default: Fail("could not queue the check-in: " + store->LastError()); return kExitFailure;
    }
}

// The caller gives only the room. Who leaves comes back from the store in leaving, and the names
// are converted to UTF-8 for the confirmation. As with check-in, success means the request is
// queued.
int CheckOutCommand(const Options& o, const DatabaseLocation& db) {
    auto store = OpenStore(db, Store::Mode::Existing);
    if (!store) return kExitFailure;
    int64_t id = 0;
    Guest leaving;
    switch (store->CheckOut(o.room, id, &leaving)) {
        case Store::DeskResult::Queued:
            pbxtools::PrintText(stdout, "queued check-out of %s %s (guest %s) from room %s, request %lld\n",
                                Cp1250ToUtf8(leaving.firstName).c_str(), Cp1250ToUtf8(leaving.lastName).c_str(),
                                leaving.guestNumber.c_str(), o.room.c_str(), static_cast<long long>(id));
            return 0;
        case Store::DeskResult::RoomEmpty: Fail("nobody is checked in to room " + o.room); return kExitFailure;
        default: Fail("could not queue the check-out: " + store->LastError()); return kExitFailure;
    }
}

int EventsCommand(const Options& o, const DatabaseLocation& db) {
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    // Asks for line buffering, so that with --follow each event reaches a pipe or log when its
    // line is complete and not when a large buffer fills. It has to come before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Caught only when following, where the loop below asks for the signal between reads and ends
    // with status 0. A single listing keeps the usual handling.
    if (o.follow) CatchStopSignals();
    int64_t last = 0;
    int limit = o.limit;
    // The body runs at least once, so a plain listing is one pass of the same loop. A failed read
    // ends the command even while following.
    do {
        std::vector<StoredEvent> events;
        std::string error;
        if (!store->ReadEvents(last, limit, events, error)) {
            Fail(error);
            return kExitFailure;
        }
        for (const auto& e : events) {
            pbxtools::PrintText(stdout, "%s  %s\n", WallTimeText(e.atText).c_str(), EventText(e.text).c_str());
            // The id of the last event printed goes back to ReadEvents as the place to go on from.
            // When a pass finds nothing it stays as it was.
            last = e.id;
        }
        // The user's limit shapes only the first listing; later passes hand over 0 instead.
        limit = 0;
    } while (o.follow && !WaitForStopSignal(250));
    return 0;
}

int ChargesCommand(const Options& o, const DatabaseLocation& db) {
    if (o.importJournal) {
        // Importing writes to the database, so this branch needs the Existing mode, while the
        // listing below gets by with ReadOnly.
        auto store = OpenStore(db, Store::Mode::Existing);
        if (!store) return kExitFailure;
        JournalImport imported;
        std::string error;
        const bool ok = ImportJournal(*store, o.journal, imported, error);
        if (!ok) {
            Fail(error);
            return kExitFailure;
        }
        // Having nothing to import is a success, not an error, and leaves no event in the store.
        if (!imported.found) {
            pbxtools::PrintText(stdout, "no call charges wait in %s\n", o.journal.c_str());
            return 0;
        }
        pbxtools::PrintText(stdout, "%s\n", DescribeImport(imported, o.journal).c_str());
        // Event text is kept in Windows-1250, hence the raw byte \xE6 for the letter ć; EventText
        // turns it into UTF-8 when the events are shown.
        store->AddEvent(NowOleDate(),
                        "Razgovori iz rezervnog dnevnika upisani su u bazu: " + std::to_string(imported.stored) +
                            " novih, " + std::to_string(imported.repeated) + " ve\xE6 upisanih");
        return 0;
    }
    // Asked before the store is opened: the look at the lock opens and closes the database file,
    // which would drop this process's SQLite locks on it.
    const std::optional<RunState> held = ServingRunState(db.path);
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    std::vector<StoredCharge> charges;
    std::string error;
    // Nothing is printed before the read succeeded: half a list with a total would be taken for the bill.
    if (!store->ReadCharges({o.fromDate, o.toDate}, charges, error)) {
        Fail(error);
        return kExitFailure;
    }
    // May be -1, for which the warning says "some" instead of a number. Such warnings go to
    // standard error, so they do not end up inside the CSV or JSON a program reads from standard
    // output.
    const int64_t waiting = JournalCharges(o.journal);
    if (waiting != 0)
        Warn((waiting < 0 ? std::string("some") : std::to_string(waiting)) + " call charge(s) wait in " + o.journal +
             " and are not in this list; 'charges --import-journal' moves them into the database");
    if (held && held->held > 0)
        Warn(std::to_string(held->held) +
             " call charge(s) are on no disk: 'run' holds them in memory (neither the database nor the journal "
             "could take them) and keeps the line to the exchange down, so the exchange keeps them and sends them "
             "again; they are not in this list");
    if (o.csv) {
        // RFC 4180's CRLF; on Windows the C runtime's text mode makes it of a plain line feed.
#ifdef _WIN32
        const char* const lineEnd = "\n";
#else
        const char* const lineEnd = "\r\n";
#endif
        const CsvStyle style = ChargesCsvStyle(o, [](const char* name) { return std::getenv(name); });
        const std::string sep(1, style.separator);
        // The byte order mark is recognised only as the very first bytes, so it starts the string
        // ahead of the header row.
        std::string out = style.bom ? "\xEF\xBB\xBF" : "";
        out += "id" + sep + "call_time" + sep + "calling_number" + sep + "called_number" + sep + "duration_seconds" +
               sep + "impulses" + sep + "charge" + sep + "posted_at" + lineEnd;
        for (const auto& c : charges) {
            // The order must match the header row above; a new column has to be added in both
            // places. Numbers and texts alike go through CsvField, so the money is quoted too if
            // it holds the separator.
            const std::string fields[] = {std::to_string(c.id),
                                          CallTimeText(c, ""),
                                          Cp1250ToUtf8(c.callingNumber),
                                          Cp1250ToUtf8(c.calledNumber),
                                          std::to_string(c.durationSeconds),
                                          std::to_string(c.impulses),
                                          FormatAmount(c.amount, style.point),
                                          c.postedAt};
            for (size_t i = 0; i < std::size(fields); ++i) out += (i ? sep : "") + CsvField(fields[i], style.separator);
            out += lineEnd;
        }
        // The whole table is built in memory and written in one go, after every row has been
        // formatted.
        pbxtools::WriteText(stdout, out);
        return 0;
    }
    if (o.json) {
        // Money as the exact integer and as its decimal text; times as stored.
        std::string out = "[";
        for (const auto& c : charges) {
            // The opening bracket alone has size 1, so the first object gets only a line feed and
            // each later one a comma before it. An amount of 12500 appears as charge_x10000 12500
            // beside its decimal text.
            out += std::string(out.size() > 1 ? ",\n" : "\n") + "{\"id\":" + std::to_string(c.id) +
                   ",\"kind\":" + std::to_string(c.kind) + ",\"call_time\":" + JsonOrNull(c.callTimeText) +
                   ",\"calling_number\":" + JsonString(Cp1250ToUtf8(c.callingNumber)) +
                   ",\"called_number\":" + JsonString(Cp1250ToUtf8(c.calledNumber)) +
                   ",\"duration_seconds\":" + std::to_string(c.durationSeconds) +
                   ",\"impulses\":" + std::to_string(c.impulses) + ",\"charge\":" + JsonString(Money(c.amount)) +
                   ",\"charge_x10000\":" + std::to_string(c.amount) + ",\"posted_at\":" + JsonString(c.postedAt) + "}";
        }
        // An empty list closes directly after the bracket as "[]"; otherwise the closing bracket
        // goes on its own line.
        out += charges.empty() ? "]\n" : "\n]\n";
        pbxtools::WriteText(stdout, out);
        return 0;
    }
    // The header can use printf widths because it is plain ASCII. In the rows the converted texts
    // go through PadRight, since printf counts bytes and a letter such as Č takes two in UTF-8,
    // which would shift the columns.
    pbxtools::PrintText(stdout, "%-19s  %-8s  %-16s  %9s  %8s  %10s\n", "call time", "room", "called", "duration",
                        "impulses", "charge");
    for (const auto& c : charges)
        pbxtools::PrintText(stdout, "%-19s  %s  %s  %9s  %8d  %10s\n", CallTimeText(c, "(invalid)").c_str(),
                            PadRight(Cp1250ToUtf8(c.callingNumber), 8).c_str(),
                            PadRight(Cp1250ToUtf8(c.calledNumber), 16).c_str(),
                            FormatDuration(c.durationSeconds).c_str(), c.impulses, Money(c.amount).c_str());
    const auto total = Total(charges);
    pbxtools::PrintText(stdout, "%zu call(s), total %s\n", charges.size(),
                        total ? Money(*total).c_str() : "beyond 64 bits");
    return 0;
}

// Takes no options, so the parameter has no name; it is there to keep the signature the commands
// share.
int AlarmsCommand(const Options&, const DatabaseLocation& db) {
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    std::vector<StoredAlarm> alarms;
    std::string error;
    // The list is read in full before the first line is printed, so a failed read gives an error
    // and no partial history.
    if (!store->ReadAlarms(alarms, error)) {
        Fail(error);
        return kExitFailure;
    }
    for (const auto& a : alarms)
        pbxtools::PrintText(stdout, "%s  %s\n", WallTimeText(a.at).c_str(),
                            a.failed ? "alarm ON  (link to the exchange failed)" : "alarm off (link normal)");
    return 0;
}

int RequestsCommand(const Options& o, const DatabaseLocation& db) {
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    std::vector<StoredRequest> requests;
    std::string error;
    // A limit of zero or less means none was given and falls back to kRecentRequests.
    if (!store->ReadRequests(o.limit > 0 ? o.limit : kRecentRequests, requests, error)) {
        Fail(error);
        return kExitFailure;
    }
    pbxtools::PrintText(stdout, "%6s  %-19s  %-9s  %-6s  %-30s  %s\n", "id", "queued", "request", "room", "guest",
                        "state");
    for (const auto& r : requests) {
        // Number and names are joined before padding, so the column is 30 wide as a whole and the
        // state starts in the same place on each row unless the guest text is longer.
        const std::string guest = Cp1250ToUtf8(r.guestNumber) + " " + Cp1250ToUtf8(r.firstName) + " " +
                                  Cp1250ToUtf8(r.lastName);
        pbxtools::PrintText(stdout, "%6lld  %-19s  %-9s  %s  %s  %s\n", static_cast<long long>(r.id),
                            WallTimeText(r.queuedAt).c_str(), RequestKind(r.code).c_str(),
                            PadRight(Cp1250ToUtf8(r.room), 6).c_str(), PadRight(guest, 30).c_str(),
                            RequestState(r).c_str());
    }
    return 0;
}

int GuestsCommand(const Options&, const DatabaseLocation& db) {
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    std::vector<GuestStay> guests;
    std::string error;
    if (!store->ReadGuests(guests, error)) {
        Fail(error);
        return kExitFailure;
    }
    pbxtools::PrintText(stdout, "%-6s  %-10s  %-40s  %-4s  %s\n", "room", "guest", "name", "lang", "checked in");
    for (const auto& g : guests) {
        const std::string name = Cp1250ToUtf8(g.guest.firstName) + " " + Cp1250ToUtf8(g.guest.lastName);
        pbxtools::PrintText(stdout, "%s  %s  %s  %s  %s\n", PadRight(Cp1250ToUtf8(g.guest.room), 6).c_str(),
                            PadRight(Cp1250ToUtf8(g.guest.guestNumber), 10).c_str(), PadRight(name, 40).c_str(),
                            PadRight(Cp1250ToUtf8(g.guest.language), 4).c_str(), WallTimeText(g.checkedInAt).c_str());
    }
    // The list has one row per stay returned, so its size is the count. An empty hotel prints the
    // header and 0 and still returns 0.
    pbxtools::PrintText(stdout, "%zu room(s) occupied\n", guests.size());
    return 0;
}

int StatusCommand(const Options& o, const DatabaseLocation& db) {
    // Asked before the store is opened: the look at the lock opens and closes the database file,
    // which would drop this process's SQLite locks on it.
    int64_t pid = 0;
    const bool served = InstanceRunning(db.path, pid);
    // What the run says beside the database counts even when the database could not be told.
    std::optional<RunState> run;
    if (served) run = ReadServingState(db.path);
    // The pid found through the lock is preferred; the one in the state file fills in only when
    // the lock gave none.
    if (run && run->pid > 0 && pid <= 0) pid = run->pid;
    auto store = OpenStore(db, Store::Mode::ReadOnly);
    if (!store) return kExitFailure;
    LinkStatus s;
    std::string error;
    if (!store->ReadStatus(s, error)) {
        Fail(error);
        return kExitFailure;
    }
    // Either count may be -1 for unreadable. Both go into the exit status and the JSON as they
    // are, so a reader of the JSON must expect a negative number.
    const int64_t waiting = JournalCharges(o.journal);
    const int64_t setAside = UnreadableJournalLines(o.journal);
    // Worked out once, before any output, so the "exit" field in the JSON and the process's exit
    // status are the same in both formats.
    const int code = StatusExitCode(s, served, waiting, run, setAside);
    // The run's own word on the alarm is shown when it has one, since the database may have
    // refused the latest change. A negative value from the run means unknown and falls back to the
    // database; if that is negative too, the alarm shows as "never raised" or null.
    const int alarm = run && run->alarm >= 0 ? run->alarm : s.alarm;
    const int64_t held = run ? run->held : 0;
    const int64_t unrecorded = run ? run->unrecordedAlarms : 0;
    if (o.json) {
        std::string out = "{\"database\":" + JsonString(db.path) +
                          ",\"database_source\":" + JsonString(db.SourceText()) +
                          ",\"served\":" + (served ? "true" : "false") +
                          ",\"pid\":" + (served && pid > 0 ? std::to_string(pid) : "null") +
                          ",\"link\":" + (s.state.empty() ? "null" : JsonString(s.state)) +
                          ",\"detail\":" + JsonString(s.detail) +
                          ",\"since\":" + (s.since.empty() ? "null" : JsonString(s.since)) + ",\"alarm\":" +
                          (alarm < 0 ? "null"
                           : alarm   ? "true"
                                     : "false") +
                          ",\"queue\":" + std::to_string(s.queueLength) +
                          ",\"journal_charges\":" + std::to_string(waiting) + ",\"journal\":" + JsonString(o.journal) +
                          ",\"journal_set_aside\":" + std::to_string(setAside) +
                          ",\"held_charges\":" + std::to_string(held) +
                          ",\"unrecorded_alarms\":" + std::to_string(unrecorded) + ",\"last_event\":";
        if (s.lastEvent)
            out += "{\"at\":" + JsonString(s.lastEvent->atText) +
                   ",\"text\":" + JsonString(EventText(s.lastEvent->text)) + "}";
        else
            out += "null";
        out += ",\"exit\":" + std::to_string(code) + "}";
        // Passed as an argument and not as the format, because paths and event texts may contain
        // percent signs.
        pbxtools::PrintText(stdout, "%s\n", out.c_str());
        return code;
    }
    pbxtools::PrintText(stdout, "database: %s (%s)\n", db.path.c_str(), db.SourceText().c_str());
    // An empty state means no link state has been recorded, so there is no time or detail to
    // print.
    if (s.state.empty()) {
        pbxtools::PrintText(stdout, "link:   never started\n");
    } else {
        pbxtools::PrintText(stdout, "link:   %s%s%s since %s\n", s.state.c_str(), s.detail.empty() ? "" : " - ",
                            s.detail.c_str(), WallTimeText(s.since).c_str());
    }
    if (served)
        pbxtools::PrintText(stdout, "served: by 'run', pid %lld\n", static_cast<long long>(pid));
    else
        pbxtools::PrintText(stdout, "served: NO 'run' serves this database%s\n",
                            s.state == "up" || s.state == "down" ? " (the one that did has gone)" : "");
    pbxtools::PrintText(stdout, "alarm:  %s\n",
                        alarm < 0 ? "never raised"
                        : alarm   ? "ON (link to the exchange failed)"
                                  : "off");
    if (unrecorded > 0)
        pbxtools::PrintText(stdout, "alarm history: %lld change(s) not recorded yet: the database refuses writes\n",
                            static_cast<long long>(unrecorded));
    if (held > 0)
        pbxtools::PrintText(
            stdout,
            "held:   %lld call charge(s) on no disk (neither the database nor the journal takes them): 'run' "
            "holds them in memory and keeps the line to the exchange down, so the exchange keeps them; "
            "free space or mend the database\n",
            static_cast<long long>(held));
    pbxtools::PrintText(stdout, "queue:  %lld pending request(s)\n", static_cast<long long>(s.queueLength));
    if (waiting != 0)
        pbxtools::PrintText(
            stdout, "journal: %s call charge(s) wait in %s; 'charges --import-journal' moves them into the database\n",
            waiting < 0 ? "some" : std::to_string(waiting).c_str(), o.journal.c_str());
    // Goes by the note alone: an empty one means there is nothing to say about lines set aside,
    // and no line is printed.
    if (const std::string note = UnreadableJournalNote(o.journal); !note.empty())
        pbxtools::PrintText(stdout, "%s\n", note.c_str());
    if (s.lastEvent)
        pbxtools::PrintText(stdout, "last event: %s  %s\n", WallTimeText(s.lastEvent->atText).c_str(),
                            EventText(s.lastEvent->text).c_str());
    else
        pbxtools::PrintText(stdout, "last event: none\n");
    return code;
}

}  // namespace pbxhost

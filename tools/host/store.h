// SPDX-License-Identifier: MIT
// The host's one SQLite file: guests, the request queue, the event log, the alarm history,
// the posted call charges and the link state. Its layout is docs/database.md: texts are stored
// as UTF-8 and handed to and from this API as the Windows-1250 bytes the driver uses (exactly, a
// byte the code page leaves undefined included), money as ten-thousandths, durations in seconds,
// times as ISO 8601 text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pbxhost {

struct Guest {
    std::string room;
    std::string guestNumber;
    std::string firstName;  // Windows-1250
    std::string lastName;   // Windows-1250
    std::string language;
};

struct PendingRequest {
    int64_t id = 0;
    std::string code;  // "66" check-in, "67" check-out
    std::string room;
};

// What became of a request at the exchange, as the driver's events during its service told.
enum class RequestOutcome { None, Accepted, Refused, NoAnswer, SendFailed };
const char* RequestOutcomeName(RequestOutcome outcome);  // "accepted", "refused", ...

struct StoredRequest {
    int64_t id = 0;
    std::string code;
    std::string room;
    std::string status;
    bool completed = false;
    int completions = 0;
    std::string guestNumber;
    std::string firstName;                         // Windows-1250
    std::string lastName;                          // Windows-1250
    std::string queuedAt, fetchedAt, completedAt;  // ISO 8601 with UTC offset; empty when not yet
    RequestOutcome outcome = RequestOutcome::None;
    std::string outcomeDetail;  // Windows-1250: the exchange's "CODE:TEXT" of a refusal
};

struct GuestStay {
    Guest guest;
    std::string checkedInAt;  // ISO 8601 with UTC offset
};

struct StoredEvent {
    int64_t id = 0;
    double at = 0;       // OLE Automation date (local time), as the driver gives it; read back to the second
    std::string text;    // Windows-1250
    std::string atText;  // as stored, ISO 8601 with UTC offset (filled when read)
};

struct StoredAlarm {
    std::string at;  // ISO 8601 with UTC offset, "2026-10-25T02:30:00+02:00"
    int failed = 0;
};

// A call charge. Written from the driver's values (callTime, durationDays, charge), which the store
// keeps exactly as the fields below them; read back with both filled, the driver's from the exact ones.
struct StoredCharge {
    int64_t id = 0;
    int kind = 0;
    double callTime = 0;  // OLE Automation date, the exchange's local time
    int callTimeStatus = 0;
    double durationDays = 0;
    std::string callingNumber;  // Windows-1250
    std::string calledNumber;   // Windows-1250
    int impulses = 0;
    double charge = 0;
    std::string postedAt;  // the host's time, ISO 8601 with UTC offset; empty: now
    // As stored, filled when read:
    std::string callTimeText;  // "2017-05-22T07:09:12", the exchange's local time; empty: no valid time
    int64_t durationSeconds = 0;
    int64_t amount = 0;  // the charge in ten-thousandths (charge x 10000, exact)
};

struct LinkStatus {
    std::string state;  // "up", "down", "stopped"; empty when the host never ran
    std::string detail;
    std::string since;  // ISO 8601 with UTC offset
    int alarm = -1;     // -1: never set
    int64_t pid = 0;
    int64_t queueLength = 0;
    std::optional<StoredEvent> lastEvent;
};

// Calls made on the days from..to (inclusive, "YYYY-MM-DD", empty: no bound) by the call's date.
struct ChargeRange {
    std::string from, to;
};

// The database's mark in its header, so that another application's SQLite file is never taken
// for ours ("PBXL").
inline constexpr int32_t kApplicationId = 0x5042584C;

// The layout this host reads and writes (PRAGMA user_version); docs/database.md describes it.
inline constexpr int kSchemaVersion = 3;

// Where a database's form before a migration to kSchemaVersion is kept: "<database>.schema2.bak".
std::string MigrationBackupPath(const std::string& database, int64_t fromVersion);

class Store {
public:
    // Create: `run`'s, the only one that makes the file (owner-only) and its directory.
    // Existing: the front desk's, read-write on a database that is there.
    // ReadOnly: the operator's views; nothing is written, not even the journal mode, so an
    // account that may only read the file can watch.
    enum class Mode { Create, Existing, ReadOnly };

    // Opens and checks the file is ours; Create and Existing bring its schema up to date.
    static std::unique_ptr<Store> Open(const std::string& path, Mode mode, std::string& error);
    // Another program's way into the database of a `run` (the simulator's replay queues into it
    // and reads what became of the requests): opened as it lies, never created, adopted or
    // brought up to date, and refused unless it carries kApplicationId. false notOurs: SQLite
    // could not open it, and error holds SQLite's words.
    static std::unique_ptr<Store> OpenServed(const std::string& path, bool writable, std::string& error, bool& notOurs);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The last SQLite error, for messages.
    std::string LastError() const;
    const std::string& Path() const { return path_; }

    // `run`'s check before it serves: the file takes writes, and a charge, an event and an alarm
    // can be inserted (tried and rolled back). false: error says why.
    bool CheckWritable(std::string& error);
    // How often a write failed for want of space; each one checkpoints and truncates the WAL.
    int SpaceFailures() const { return spaceFailures_; }
    // `run`'s: a file of `bytes` kept at `path` (beside the database) and given up when a
    // checkpoint after a write that failed for space finds no room for the database's own growth,
    // so that the WAL can always give the disk back; made again once there is room.
    void KeepReserve(const std::string& path, size_t bytes);
    static constexpr size_t kReserveBytes = 64 * 1024;

    // ---- front desk ----
    enum class DeskResult { Queued, RoomOccupied, RoomEmpty, Failed };
    // Puts the guest into the room and queues "66"; RoomOccupied (with the occupant) when someone is there.
    DeskResult CheckIn(const Guest& guest, int64_t& requestId, Guest* occupant = nullptr);
    // Takes the room's guest out and queues "67" carrying that guest; RoomEmpty when nobody is there.
    DeskResult CheckOut(const std::string& room, int64_t& requestId, Guest* leaving = nullptr);
    // Queues the request carrying its guest and leaves the guests alone: a recorded day played
    // again, whose rooms' occupancy is not known. false: error holds SQLite's words.
    bool QueueRequest(const std::string& code, const Guest& guest, std::string& error);

    // ---- the driver's side ----
    // The oldest pending request with an id above afterId (a statement kept from call to call).
    std::optional<PendingRequest> NextPending(int64_t afterId);
    // Differs from one reading to the next whenever the request queue may have changed between
    // them: SQLite's data_version (a commit of another connection, another program's included)
    // and this connection's own changes to the requests. Costs no query of a table; nothing when
    // it cannot be read.
    struct QueueStamp {
        int64_t dataVersion = 0;
        int64_t ownChanges = 0;
        bool operator==(const QueueStamp&) const = default;
    };
    std::optional<QueueStamp> ReadQueueStamp();
    // Reads of the queue made by NextPending, for the runtime's tests.
    int64_t QueueReads() const { return queueReads_; }
    void MarkFetched(int64_t id);
    void SetRequestStatus(int64_t id, const std::string& status);
    // Takes the request out of the queue; false when it was not pending (already completed or unknown).
    bool CompleteRequest(int64_t id);
    // The guest a request was queued for, else the guest now in the room.
    std::optional<Guest> GuestForRequest(int64_t id);
    std::optional<Guest> GuestInRoom(const std::string& room);
    void AddEvent(double at, const std::string& text);
    // The events in one transaction, in their order; false (none stored): error says why.
    bool AddEvents(const std::vector<StoredEvent>& events, std::string& error);
    // Records the alarm when it differs from the last one recorded, at `at` (local time; empty:
    // now). false: the store refused the write (reported on standard error).
    bool SetAlarm(int failed, const std::string& at = {});
    enum class ChargeResult { Stored, Repeated, Failed };
    // Commits the charge durably before it returns. Repeated: a call with the same data is
    // stored already, and nothing was added. Failed: error says why.
    // events: written before the charge in its transaction, so that the charge's one synced
    // commit takes them too; on Failed none of them is stored either.
    ChargeResult AddCharge(const StoredCharge& charge, std::string* error = nullptr,
                           const std::vector<StoredEvent>* events = nullptr);
    // Commits made by this connection's writes (each one synced), for the runtime's tests.
    int64_t Commits() const { return commits_; }
    // All of them in one transaction, each call at most once; false (nothing stored) on error.
    bool AddCharges(const std::vector<StoredCharge>& charges, int& stored, int& repeated, std::string& error);
    void SetRequestOutcome(int64_t id, RequestOutcome outcome, const std::string& detail);
    void SetLinkState(const std::string& state, const std::string& detail, int64_t pid);

    // ---- reading: false when the data could not be read, error then says why ----
    bool ReadEvents(int64_t afterId, int limit, std::vector<StoredEvent>& out, std::string& error);
    bool ReadCharges(const ChargeRange& range, std::vector<StoredCharge>& out, std::string& error);
    bool ReadAlarms(std::vector<StoredAlarm>& out, std::string& error);
    // The last `limit` requests (0: all) and every pending one, in their order.
    bool ReadRequests(int limit, std::vector<StoredRequest>& out, std::string& error);
    bool ReadGuests(std::vector<GuestStay>& out, std::string& error);
    bool ReadStatus(LinkStatus& out, std::string& error);

    // The same, empty on error (reported on standard error).
    std::vector<StoredEvent> Events(int64_t afterId, int limit);
    std::vector<StoredCharge> Charges();
    std::vector<StoredAlarm> Alarms();
    std::vector<StoredRequest> Requests();
    LinkStatus Status();

private:
    Store(sqlite3* db, Mode mode, std::string path) : db_(db), mode_(mode), path_(std::move(path)) {
        WatchCommits();
        WatchRequests();
    }
    bool Prepare(std::string& error);
    bool PrepareOnce(std::string& error, bool& busy);
    bool CheckOwnership(std::string& error, bool& stamp);
    bool Migrate(int64_t from, std::string& error);
    // After a write that failed (rc, the statement's code): when it was for want of space the WAL
    // gives back what it holds, so that the disk is not kept full by the store itself.
    void WriteFailed(int rc);
    // A fresh connection in place of one SQLite may have left failed by an earlier write for
    // space; false (the old one kept) when the file cannot be opened.
    bool Reopen();
    sqlite3* db_;
    Mode mode_;
    std::string path_;
    bool MakeReserve();
    int spaceFailures_ = 0;
    std::string reservePath_;
    size_t reserveBytes_ = 0;
    bool reserveMissing_ = false;
    bool failedForSpace_ = false;  // the last write failed for want of space
    int64_t commits_ = 0;          // counted by the commit hook, kept across Reopen
    void WatchCommits();
    // The queue's statements, kept across the driver's passes; finalized before db_ closes.
    sqlite3_stmt* nextPending_ = nullptr;
    sqlite3_stmt* dataVersion_ = nullptr;
    void FinalizeKept();
    int64_t requestChanges_ = 0;  // rows of requests this connection changed (its update hook)
    int64_t queueReads_ = 0;
    void WatchRequests();
};

// Now as the host's times are stored: local wall-clock time with its UTC offset,
// "2026-12-26T09:15:00+01:00".
std::string LocalTimestamp();

// Local wall-clock time as an OLE Automation date, for the host's own events.
double NowOleDate();

// An OLE Automation date as "YYYY-MM-DD HH:MM:SS" (to the nearest second).
std::string FormatOleDate(double ole);

// Seconds as "H:MM:SS" (with a sign when negative).
std::string FormatDuration(int64_t seconds);

}  // namespace pbxhost

// The host's one SQLite file: guests, the request queue, the event log, the alarm history,
// the posted call charges and the link state. Texts are stored as the Windows-1250 bytes the
// driver hands over and receives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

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

struct StoredRequest {
    int64_t id = 0;
    std::string code;
    std::string room;
    std::string status;
    bool completed = false;
    int completions = 0;
};

struct StoredEvent {
    int64_t id = 0;
    double at = 0;     // OLE Automation date, as the driver gave it
    std::string text;  // Windows-1250
};

struct StoredAlarm {
    std::string at;  // local "YYYY-MM-DD HH:MM:SS"
    int failed = 0;
};

struct StoredCharge {
    int64_t id = 0;
    int kind = 0;
    double callTime = 0;  // OLE Automation date
    int callTimeStatus = 0;
    double durationDays = 0;
    std::string callingNumber;
    std::string calledNumber;
    int impulses = 0;
    double charge = 0;
    std::string postedAt;
};

struct LinkStatus {
    std::string state;  // "up", "down", "stopped"; empty when the host never ran
    std::string detail;
    std::string since;
    int alarm = -1;  // -1: never set
    int64_t pid = 0;
    int64_t queueLength = 0;
    std::optional<StoredEvent> lastEvent;
};

class Store {
public:
    enum class Mode { Create, Existing };

    // Opens (Create: creating it owner-only when missing) and prepares the schema.
    static std::unique_ptr<Store> Open(const std::string& path, Mode mode, std::string& error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The last SQLite error, for messages.
    std::string LastError() const;

    // ---- front desk ----
    enum class DeskResult { Queued, RoomOccupied, RoomEmpty, Failed };
    // Puts the guest into the room and queues "66"; RoomOccupied (with the occupant) when someone is there.
    DeskResult CheckIn(const Guest& guest, int64_t& requestId, Guest* occupant = nullptr);
    // Takes the room's guest out and queues "67" carrying that guest; RoomEmpty when nobody is there.
    DeskResult CheckOut(const std::string& room, int64_t& requestId, Guest* leaving = nullptr);

    // ---- the driver's side ----
    // The oldest pending request with an id above afterId.
    std::optional<PendingRequest> NextPending(int64_t afterId);
    void MarkFetched(int64_t id);
    void SetRequestStatus(int64_t id, const std::string& status);
    // Takes the request out of the queue; false when it was not pending (already completed or unknown).
    bool CompleteRequest(int64_t id);
    // The guest a request was queued for, else the guest now in the room.
    std::optional<Guest> GuestForRequest(int64_t id);
    std::optional<Guest> GuestInRoom(const std::string& room);
    void AddEvent(double at, const std::string& text);
    // Records the alarm when it differs from the last one recorded.
    void SetAlarm(int failed);
    void AddCharge(const StoredCharge& charge);
    void SetLinkState(const std::string& state, const std::string& detail, int64_t pid);

    // ---- reading ----
    std::vector<StoredEvent> Events(int64_t afterId, int limit);
    std::vector<StoredCharge> Charges();
    std::vector<StoredAlarm> Alarms();
    std::vector<StoredRequest> Requests();
    LinkStatus Status();

private:
    explicit Store(sqlite3* db) : db_(db) {}
    bool Prepare(std::string& error);
    bool PrepareOnce(std::string& error, bool& busy);
    sqlite3* db_;
};

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimestamp();

// An OLE Automation date as "YYYY-MM-DD HH:MM:SS" (to the nearest second).
std::string FormatOleDate(double ole);

// Seconds as "H:MM:SS" (with a sign when negative).
std::string FormatDuration(int64_t seconds);

}  // namespace pbxhost

// Writing requests into the reference host's SQLite file, in the columns its store reads them from.
#include "exchange/host_queue.h"

#include <sqlite3.h>

#include <ctime>

#include "host/store.h"

namespace pbxsim {
namespace {

std::string Error(sqlite3* db) { return sqlite3_errmsg(db); }

std::string LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::unique_ptr<HostQueue> HostQueue::Open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot open the host's database " + path + ": " + (db ? Error(db) : std::string("out of memory")) +
                " (start pbxlink-host run on it first: only run creates it)";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    int64_t id = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        id = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (id != pbxhost::kApplicationId) {
        error = path + " is not a pbxlink host's database (start pbxlink-host run on it first)";
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<HostQueue>(new HostQueue(db));
}

HostQueue::~HostQueue() { sqlite3_close(db_); }

bool HostQueue::Queue(const ReplayRequest& r, std::string& error) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "INSERT INTO requests(code, room, guest_no, first_name, last_name, language, queued_at) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &s, nullptr) != SQLITE_OK) {
        error = "cannot queue a request: " + Error(db_);
        return false;
    }
    const std::string now = LocalNow();
    sqlite3_bind_text(s, 1, r.code.data(), static_cast<int>(r.code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, r.room.data(), static_cast<int>(r.room.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, r.guestNumber.data(), static_cast<int>(r.guestNumber.size()), SQLITE_TRANSIENT);
    // The names are Windows-1250 bytes, stored as the host stores them.
    sqlite3_bind_blob(s, 4, r.firstName.data(), static_cast<int>(r.firstName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, r.lastName.data(), static_cast<int>(r.lastName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, r.language.data(), static_cast<int>(r.language.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 7, now.data(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        error = "cannot queue a request: " + Error(db_);
        return false;
    }
    return true;
}

}  // namespace pbxsim

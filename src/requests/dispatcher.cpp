// SPDX-License-Identifier: MIT
// Request dispatcher.
#include "requests/dispatcher.h"

#include <new>
#include <string>

#include "core/format.h"
#include "pbxlink/texts.h"
#include "requests/guest_messages.h"

namespace pbx {
namespace {

// The records handed to the host, with every string object released on every return path.
struct ScopedRequest {
    RequestRecord record{};
    ScopedRequest() {
        record.Time30 = {0.0, PBX_DATETIME_VALID};
        record.FetchedAt = {0.0, PBX_DATETIME_VALID};
    }
    ~ScopedRequest() {
        for (PbxString* s :
             {&record.RequestCode, &record.RoomNumber, &record.Text10, &record.Text1C, &record.Text20, &record.Text54})
            PbxStringRelease(s);
    }
    ScopedRequest(const ScopedRequest&) = delete;
    ScopedRequest& operator=(const ScopedRequest&) = delete;
};

struct ScopedGuest {
    GuestRecord record{};
    ScopedGuest() { record.Time2C = {0.0, PBX_DATETIME_VALID}; }
    ~ScopedGuest() {
        for (PbxString* s : {&record.Text04, &record.GuestNumber, &record.FirstName, &record.LastName, &record.Text14,
                             &record.Language, &record.Text1C})
            PbxStringRelease(s);
    }
    ScopedGuest(const ScopedGuest&) = delete;
    ScopedGuest& operator=(const ScopedGuest&) = delete;
};

// Hands a fetched request back to the host exactly once on every path, also when an allocation
// fails half-way through its service: the host expects one CompleteRequest for every fetch.
class HandBack {
public:
    HandBack(Host& host, RequestRecord& record) : host_(host), record_(record) {}
    ~HandBack() { Complete(); }
    HandBack(const HandBack&) = delete;
    HandBack& operator=(const HandBack&) = delete;
    // A request of an unknown kind goes back with a status.
    void WithStatus(const char* status) { status_ = status; }
    void Complete() {
        if (done_) return;
        done_ = true;
        if (status_) host_.SetRequestStatus(status_, record_);
        host_.CompleteRequest(record_);
    }

private:
    Host& host_;
    RequestRecord& record_;
    const char* status_ = nullptr;
    bool done_ = false;
};

std::string Notice(const char* format, const GuestRecord& guest, const std::string& room) {
    return FormatText(format, PbxStringText(&guest.FirstName), PbxStringText(&guest.LastName), room.c_str());
}

enum class Kind { CheckIn, CheckOut, Unknown };

Kind KindOf(const std::string& code) {
    if (code == "76" || code == "66") return Kind::CheckIn;
    if (code == "77" || code == "67") return Kind::CheckOut;
    return Kind::Unknown;
}

}  // namespace

Result ProcessRequest(Host& host, const Outgoing& link) {
    ScopedRequest request;
    const int32_t fetched = host.FetchRequest(request.record);
    if (host.StopRequested()) return kFatal;  // a fetched request stays with the host, untouched
    request.record.FetchedAt = host.Now();
    if (fetched != 0) return kOk;

    HandBack handBack(host, request.record);
    ScopedGuest guest;
    const DateTimeValue eventTime = host.Now();
    std::string code, room;
    try {
        code = PbxStringText(&request.record.RequestCode);
        room = PbxStringText(&request.record.RoomNumber);
    } catch (const std::bad_alloc&) {
        LogNotSentForWantOfMemory(host, nullptr);
        return kWriteFailed;
    }
    const Kind kind = KindOf(code);

    if (kind == Kind::Unknown) {
        handBack.WithStatus("0003");
        // The notice names the code's first byte; an empty code ends the text after "komanda ".
        std::string notice = PBX_EVENT_NOT_SENT_UNKNOWN;
        if (!code.empty()) notice += code[0] + std::string(" za ") + room;
        host.LogEvent(eventTime, notice);
        handBack.Complete();
        return host.StopRequested() ? kFatal : kOk;
    }

    guest.record.LookupKey = request.record.LookupKey;
    std::string notice;
    try {
        // A room the host got empty, or a language left empty, would send the guest's data
        // empty: the request fails instead.
        host.LookupGuest(room, guest.record);
        if (kind == Kind::CheckIn && PbxStringText(&guest.record.Language)[0] == '\0' &&
            PbxStringAssign(&guest.record.Language, "EN") != 0)
            throw std::bad_alloc();
        notice = Notice(kind == Kind::CheckIn ? PBX_EVENT_SENT_CHECK_IN_FORMAT : PBX_EVENT_SENT_CHECK_OUT_FORMAT,
                        guest.record, room);
    } catch (const std::bad_alloc&) {
        LogNotSentForWantOfMemory(host, &room);
        return kWriteFailed;
    }
    host.LogEvent(eventTime, notice);
    const Result result = kind == Kind::CheckIn ? SendCheckIn(host, link, room, guest.record)
                                                : SendCheckOut(host, link, room, guest.record);
    handBack.Complete();
    return result;
}

}  // namespace pbx

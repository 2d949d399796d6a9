/* SPDX-License-Identifier: MIT */
/*
 * pbxlink host interface: the binary boundary between the hotel's guest-management
 * application (the host) and the telephone exchange driver. This header is the whole of it.
 *
 * The driver exports one function, Run. The host calls it on a thread of its own with a
 * HostInterface record of identity fields and callbacks, and Run returns 0 once the host's
 * StopRequested callback answers non-zero. The driver calls every callback on the thread that
 * called Run, one call at a time, and never from any other thread: a host that wants to end the
 * run from elsewhere makes StopRequested answer non-zero. Every callback receives InstanceName
 * first and returns a 32-bit signed integer; the driver looks at the results of FetchRequest,
 * ReadByte, WriteBytes, StopRequested and PollLink only, and carries on after every other
 * callback as if it had succeeded. A callback slot left null is taken for a callback that
 * succeeds and reports nothing: no byte to read, the line up, no request pending, no stop.
 *
 * Texts are zero-terminated Windows-1250 byte strings. A text the driver passes by pointer is
 * the driver's and valid only until the callback returns: the host copies what it keeps.
 * Date-times and durations passed by pointer are valid only during the call as well.
 *
 * Layout: in 32-bit builds every record matches the host's offsets byte for byte (4-byte
 * packing). In 64-bit builds every 4-byte slot of HostInterface becomes one pointer-sized
 * slot in the same order (its offsets double), TraceNumber stays a 32-bit integer, and the
 * other records keep their member order with natural alignment. Static assertions at the end
 * check both layouts wherever the header is compiled.
 *
 * The binary interface is frozen: the records' layout, the callbacks' arguments and results and
 * the calling convention stay as they are for as long as the library's SONAME does
 * (libpbxlink.so.0). A change to any of them is made only together with a new SONAME.
 */
#ifndef PBXLINK_HOST_INTERFACE_H
#define PBXLINK_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef _WIN32
#include <stdlib.h>
#endif

/* PBXLINK_VERSION ("0.2.0"), PBXLINK_VERSION_MAJOR, _MINOR, _PATCH and PBXLINK_VERSION_NUMBER
 * (MAJOR * 10000 + MINOR * 100 + PATCH): the version of the driver this header came with. */
#include "pbxlink/version.h"

/* Calling convention of Run and of every callback: the platform's default C convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define PBXLINK_CALL __cdecl
#else
#define PBXLINK_CALL
#endif

#if defined(_WIN32)
#if defined(PBXLINK_BUILDING_LIBRARY)
#define PBXLINK_EXPORT __declspec(dllexport)
#else
#define PBXLINK_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define PBXLINK_EXPORT __attribute__((visibility("default")))
#else
#define PBXLINK_EXPORT
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define PBXLINK_32BIT 1
#pragma pack(push, 4)
#else
#define PBXLINK_32BIT 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
/*
 * The three functions of the process heap that the string helpers below use, declared exactly as
 * kernel32 declares them, instead of including <windows.h>: its macros would rewrite a host's own
 * names (GetMessage, ERROR, min, max, near, far). A host that includes <windows.h> before this
 * header keeps the system's declarations; one that includes it after gets the same ones again.
 */
#if !defined(_WINDOWS_) && !defined(_HEAPAPI_H_)
#ifdef _WIN64
typedef unsigned long long PbxHeapSize; /* SIZE_T */
#else
typedef unsigned long PbxHeapSize; /* SIZE_T */
#endif
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* hHeap, unsigned long dwFlags, PbxHeapSize dwBytes);
__declspec(dllimport) int __stdcall HeapFree(void* hHeap, unsigned long dwFlags, void* lpMem);
#endif
#endif

/* Identifies the driver instance to the host; the driver passes it on and never reads through it. */
typedef const char* PbxInstance;

/*
 * A string object: one pointer to zero-terminated characters on the process heap
 * (HeapAlloc(GetProcessHeap()) on Windows, malloc elsewhere), so that host and driver can
 * release each other's strings whatever C runtime each links. A null text is the empty text.
 * Passed by value, the callee owns the copy and releases it. The text fields of RequestRecord
 * and GuestRecord are created empty by the driver before it hands a record over; the host
 * assigns them with PbxStringAssign (which releases what was there), and the driver releases
 * them once it is done with the record. Use the helpers at the end of this header.
 */
typedef struct PbxString {
    char* text;
} PbxString;

/* Status of a DateTimeValue or DateTimeSpanValue. */
enum { PBX_DATETIME_VALID = 0, PBX_DATETIME_INVALID = 1, PBX_DATETIME_NULL = 2 };

/* A date-time as an OLE Automation date: days since 1899-12-30, time of day as the fraction. */
typedef struct DateTimeValue {
    double value;
    int32_t status;
} DateTimeValue;

/* A duration as a count of days. */
typedef struct DateTimeSpanValue {
    double value;
    int32_t status;
} DateTimeSpanValue;

/*
 * One pending request of the host's queue, provided by the driver and filled by FetchRequest.
 * The driver zeroes it before the fetch (the date-times 0.0 and valid, the texts empty), sets
 * FetchedAt once the fetch has returned, and hands the same record back to SetRequestStatus and
 * CompleteRequest. The fields the driver does not name are not read.
 */
typedef struct RequestRecord {
    int32_t Reserved00;
    int32_t Untouched04;
    PbxString RequestCode; /* "76"/"66" check-in, "77"/"67" check-out */
    PbxString RoomNumber;  /* the room's telephone number */
    PbxString Text10;
    int32_t LookupKey; /* copied into GuestRecord.LookupKey before LookupGuest */
    int32_t Untouched18;
    PbxString Text1C;
    PbxString Text20;
    int32_t Reserved24;
    int32_t Reserved28;
    int32_t Reserved2C;
    DateTimeValue Time30;
    uint8_t Untouched3C[8];
    DateTimeValue FetchedAt; /* set by the driver once the fetch has returned */
    int32_t Untouched50;
    PbxString Text54;
    int32_t Reserved58;
} RequestRecord;

/*
 * The guest in a room, provided by the driver and filled by LookupGuest. The driver zeroes it
 * before the lookup (Time2C 0.0 and valid, the texts empty) and sets LookupKey from the request.
 * It sends GuestNumber, FirstName, LastName and, on a check-in, Language ("EN" when left empty);
 * the other fields are not read.
 */
typedef struct GuestRecord {
    int32_t LookupKey;
    PbxString Text04;
    PbxString GuestNumber;
    PbxString FirstName;
    PbxString LastName;
    PbxString Text14;
    PbxString Language;
    PbxString Text1C;
    int32_t Reserved20;
    int32_t Reserved24;
    int32_t Reserved28;
    DateTimeValue Time2C;
} GuestRecord;

/*
 * The callbacks. Each takes InstanceName first and returns a 32-bit signed integer; what the
 * driver does with the result is said at each. "Not examined": the driver carries on as if the
 * call had succeeded, whatever it returns.
 *
 * One pass of the driver's loop: PollLink; while the line is up, FetchRequest and, for a
 * fetched request, LookupGuest, WriteBytes, ReadByte (for the answer), SetRequestStatus and
 * CompleteRequest; then ReadByte for at most one message of the exchange, answered through
 * WriteBytes and, for a call charge, PostCallCharge; then StopRequested. LogEvent and
 * SetLinkAlarm come wherever there is something to report.
 */

/*
 * LookupGuest: fills guest with the data of the guest staying in room, for a check-in or a
 * check-out the driver is about to send. Called once per fetched check-in or check-out request,
 * after FetchRequest, with guest.LookupKey set from the request's LookupKey.
 * room: the request's RoomNumber as a string object of its own, passed by value: the callback
 * owns it and releases it (PbxStringRelease). guest: the driver's record, valid during the
 * call; assign its texts with PbxStringAssign; the driver releases them afterwards.
 * Result: not examined. A room without a known guest is left as it came (empty texts) and
 * still sent: a check-in then goes with empty names and the language "EN".
 */
typedef int32_t(PBXLINK_CALL* PbxLookupGuestFn)(PbxInstance, PbxString room, GuestRecord* guest);
/*
 * FetchRequest: copies the next pending request of the host's queue (a check-in or check-out to
 * send) into request. Called once per pass while the line is up, before the exchange's messages
 * are read. The record is the driver's, zeroed, valid during the call and until the request is
 * completed; its texts are assigned by the host and released by the driver.
 * Result: 0, a request was copied into the record: the driver serves it and completes it with
 * CompleteRequest exactly once, whether it was accepted, refused, unanswered or not sent.
 * Any other value, negative ones included: nothing is pending, the record is not used.
 * A request fetched in a pass where StopRequested then answers non-zero is neither served nor
 * completed: it stays the host's, to be handed out again.
 */
typedef int32_t(PBXLINK_CALL* PbxFetchRequestFn)(PbxInstance, RequestRecord* request);
/*
 * CompleteRequest: the request that FetchRequest filled is done and leaves the host's queue.
 * Called exactly once per request fetched with 0 (except on a stop, above), after its message
 * was answered, refused, left unanswered or could not be sent; never retried. request: the same
 * record, FetchedAt set, valid during the call only; the driver releases its texts afterwards.
 * Result: not examined.
 */
typedef int32_t(PBXLINK_CALL* PbxCompleteRequestFn)(PbxInstance, RequestRecord* request);
/*
 * SetRequestStatus: gives a fetched request a status before it is completed. Called only for a
 * request whose RequestCode is none of "76", "66" (check-in), "77", "67" (check-out), with the
 * status "0003", just before CompleteRequest. status: the driver's zero-terminated text, valid
 * during the call only. request: the record FetchRequest filled.
 * Result: not examined.
 */
typedef int32_t(PBXLINK_CALL* PbxSetRequestStatusFn)(PbxInstance, const char* status, RequestRecord* request);
/*
 * ReadByte: the next byte from the exchange line. Called repeatedly while the driver reads a
 * message of the exchange (at most 64 KiB per pass) and while it waits up to 11 s for the
 * answer to a check-in or check-out. byte: where the byte goes, valid during the call.
 * Result: 0, a byte was stored. -99, fatal line error: the read ends at once; during an
 * answer's wait this is the timeout procedure (event, SetLinkAlarm(1), ResetLink). Any other
 * value: no byte is available now, which is no error: the driver stops reading for this pass.
 */
typedef int32_t(PBXLINK_CALL* PbxReadByteFn)(PbxInstance, unsigned char* byte);
/*
 * WriteBytes: writes one whole message to the exchange line (a check-in, a check-out or an
 * acknowledgement, ending in CR LF). bytes: count bytes, not zero-terminated, the driver's,
 * valid during the call only.
 * Result: 0, all bytes were written. -99, fatal line error: for a check-in or check-out the
 * timeout procedure follows (event, SetLinkAlarm(1), ResetLink). Any other value: the write
 * failed; the driver logs PBX_EVENT_WRITE_FAILED (pbxlink/texts.h) and waits for no answer.
 */
typedef int32_t(PBXLINK_CALL* PbxWriteBytesFn)(PbxInstance, const char* bytes, int32_t count);
/*
 * StopRequested: asks whether the host wants Run to return. Called at the start of Run, after
 * every pass, right after each FetchRequest and during an answer's wait.
 * Result: non-zero, stop: Run returns 0 at the end of the current pass, without the timeout
 * procedure (an interrupted wait is logged). 0: go on.
 */
typedef int32_t(PBXLINK_CALL* PbxStopRequestedFn)(PbxInstance);
/*
 * PostCallCharge: a call charge that the exchange sent, to be stored by the host. Called once
 * per valid charge, before the exchange gets its positive acknowledgement (a charge identical
 * byte for byte to one of the last 256 posted is a retransmission and is not posted again).
 * The host should store the charge durably before it returns.
 * kind: always 105. callTime, callTimeAgain: the same pointer to the call's local date-time.
 * duration: the call's length in days. callingNumber: the room; calledNumber: the number
 * dialled; both the driver's zero-terminated texts. impulses: metering pulses. charge: the
 * amount, always a finite number. Every pointer is valid during the call only.
 * Result: not examined: the charge is acknowledged to the exchange whatever the callback
 * returns.
 */
typedef int32_t(PBXLINK_CALL* PbxPostCallChargeFn)(PbxInstance, int32_t kind, const DateTimeValue* callTime,
                                                   const DateTimeValue* callTimeAgain,
                                                   const DateTimeSpanValue* duration, const char* callingNumber,
                                                   int32_t impulses, double charge, const char* calledNumber);
/*
 * LogEvent: an event for the operator's log (the texts are in pbxlink/texts.h). Called whenever
 * the driver has something to report: a message sent or received, an answer or its absence, an
 * outage and a recovery, a damaged or a retransmitted message, a trace file that cannot be
 * opened (once a day). when: the event's local date-time; text: the driver's zero-terminated
 * text; both valid during the call only.
 * Result: not examined.
 */
typedef int32_t(PBXLINK_CALL* PbxLogEventFn)(PbxInstance, const DateTimeValue* when, const char* text);
/*
 * SetLinkAlarm: shows the state of the link to the exchange. failed: 1 the link has failed (at
 * an outage and at a timeout), 0 it is normal (at a recovery, and after 120 s without activity
 * on the link, then every 121 s while it stays silent).
 * Result: not examined.
 */
typedef int32_t(PBXLINK_CALL* PbxSetLinkAlarmFn)(PbxInstance, int32_t failed);
/*
 * PollLink: the state of the line. Called at the start of every pass.
 * Result: -1, the line is down: the first time after it was up the driver calls ResetLink, logs
 * the outage and calls SetLinkAlarm(1); while it stays down a pass does nothing else (no
 * request is fetched, nothing is read). 1, the line is up again after an outage: the driver
 * logs the recovery, calls SetLinkAlarm(0), drops partial frames, and ends the pass. 0, or any
 * other value: the line is up and the pass goes on.
 */
typedef int32_t(PBXLINK_CALL* PbxPollLinkFn)(PbxInstance);
/*
 * ResetLink: resets the line to the exchange. Called at an outage (after PollLink's first -1)
 * and in the timeout procedure (an unanswered check-in or check-out, a fatal read or write).
 * Result: not examined.
 */
typedef int32_t(PBXLINK_CALL* PbxResetLinkFn)(PbxInstance);

/* A slot the driver does not use: 4 bytes in 32-bit builds, pointer-sized elsewhere. */
typedef void* PbxSlot;

/*
 * The host's record of identity fields and callbacks, owned by the host and valid for the whole
 * call of Run. The driver only reads it and keeps no pointer to it after Run returns.
 * InstanceName: any value, null included; passed to every callback, never read through.
 * TraceTag and TraceNumber name the daily trace file, in the running executable's directory:
 * <YYYYMMDD>-<TraceTag>-<TraceNumber>.trace (a null TraceTag is empty, a negative number keeps
 * its sign). The slots in between are the host's own; the driver does not use them.
 */
typedef struct HostInterface {
    PbxInstance InstanceName;               /* 0x00 */
    PbxSlot Slot04[4];                      /* 0x04 - 0x13 */
    PbxLookupGuestFn LookupGuest;           /* 0x14 */
    PbxSlot Slot18[5];                      /* 0x18 - 0x2B */
    PbxFetchRequestFn FetchRequest;         /* 0x2C */
    PbxSlot Slot30[1];                      /* 0x30 */
    PbxCompleteRequestFn CompleteRequest;   /* 0x34 */
    PbxSetRequestStatusFn SetRequestStatus; /* 0x38 */
    PbxSlot Slot3C[1];                      /* 0x3C */
    PbxReadByteFn ReadByte;                 /* 0x40 */
    PbxWriteBytesFn WriteBytes;             /* 0x44 */
    PbxStopRequestedFn StopRequested;       /* 0x48 */
    PbxSlot Slot4C[1];                      /* 0x4C */
    PbxPostCallChargeFn PostCallCharge;     /* 0x50 */
    PbxSlot Slot54[6];                      /* 0x54 - 0x6B */
    PbxLogEventFn LogEvent;                 /* 0x6C */
    PbxSetLinkAlarmFn SetLinkAlarm;         /* 0x70 */
    PbxPollLinkFn PollLink;                 /* 0x74 */
    PbxResetLinkFn ResetLink;               /* 0x78 */
    PbxSlot Slot7C[7];                      /* 0x7C - 0x97 */
    const char* TraceTag;                   /* 0x98 */
    PbxSlot Slot9C[1];                      /* 0x9C */
    int32_t TraceNumber;                    /* 0xA0 */
} HostInterface;

/*
 * The driver's only export, with C linkage and an undecorated name. Returns 0, and only after
 * StopRequested has answered non-zero. One Run at a time per process: the driver's state (the
 * receive buffer, the numbering, the last charges posted) lives as long as the library is
 * loaded and carries over to the next call.
 */
PBXLINK_EXPORT int32_t PBXLINK_CALL Run(const HostInterface* host);

/* The name under which a host looks Run up (dlsym / GetProcAddress). */
#define PBXLINK_RUN_SYMBOL "Run"
typedef int32_t(PBXLINK_CALL* PbxRunFn)(const HostInterface* host);

/* ---- String object helpers, shared by host and driver ---- */

static inline void* PbxHeapAlloc(size_t size) {
#ifdef _WIN32
    return HeapAlloc(GetProcessHeap(), 0, size);
#else
    return malloc(size);
#endif
}

static inline void PbxHeapFree(void* block) {
    if (block == NULL) return;
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}

/* The text of a string object; never null. */
static inline const char* PbxStringText(const PbxString* s) { return (s && s->text) ? s->text : ""; }

/* Releases the text; the object is then the empty text. */
static inline void PbxStringRelease(PbxString* s) {
    if (s == NULL) return;
    PbxHeapFree(s->text);
    s->text = NULL;
}

/* Replaces the text by a copy of count bytes; returns 0, or -1 when no memory (the object is then empty). */
static inline int PbxStringAssignBytes(PbxString* s, const char* bytes, size_t count) {
    char* copy = NULL;
    if (s == NULL) return -1;
    if (count > 0) {
        copy = (char*)PbxHeapAlloc(count + 1);
        if (copy == NULL) {
            PbxStringRelease(s);
            return -1;
        }
        memcpy(copy, bytes, count);
        copy[count] = '\0';
    }
    PbxStringRelease(s);
    s->text = copy;
    return 0;
}

/* Replaces the text by a copy of a zero-terminated text (null means empty). */
static inline int PbxStringAssign(PbxString* s, const char* text) {
    return PbxStringAssignBytes(s, text ? text : "", text ? strlen(text) : 0);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#if PBXLINK_32BIT
#pragma pack(pop)
#endif

/* The layout, checked wherever the header is compiled: the host's offsets on a 32-bit target,
 * the same slots pointer-sized on a 64-bit one. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define PBXLINK_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L || defined(__GNUC__)
#define PBXLINK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define PBXLINK_STATIC_ASSERT_NAME(line) PbxLayoutCheck##line
#define PBXLINK_STATIC_ASSERT_AT(c, line) typedef char PBXLINK_STATIC_ASSERT_NAME(line)[(c) ? 1 : -1]
#define PBXLINK_STATIC_ASSERT_LINE(c, line) PBXLINK_STATIC_ASSERT_AT(c, line)
#define PBXLINK_STATIC_ASSERT(c, m) PBXLINK_STATIC_ASSERT_LINE(c, __LINE__)
#endif
#if PBXLINK_32BIT
PBXLINK_STATIC_ASSERT(sizeof(PbxString) == 4, "string object is one pointer");
PBXLINK_STATIC_ASSERT(sizeof(DateTimeValue) == 12, "DateTimeValue is 12 bytes");
PBXLINK_STATIC_ASSERT(sizeof(DateTimeSpanValue) == 12, "DateTimeSpanValue is 12 bytes");
PBXLINK_STATIC_ASSERT(offsetof(DateTimeValue, status) == 8, "status follows the value");
PBXLINK_STATIC_ASSERT(sizeof(RequestRecord) == 92, "RequestRecord is 92 bytes");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, RequestCode) == 0x08, "RequestCode");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, RoomNumber) == 0x0C, "RoomNumber");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text10) == 0x10, "RequestRecord 0x10");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, LookupKey) == 0x14, "LookupKey");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text1C) == 0x1C, "RequestRecord 0x1C");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Reserved24) == 0x24, "RequestRecord 0x24");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Time30) == 0x30, "RequestRecord 0x30");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, FetchedAt) == 0x44, "FetchedAt");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text54) == 0x54, "RequestRecord 0x54");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Reserved58) == 0x58, "RequestRecord 0x58");
PBXLINK_STATIC_ASSERT(sizeof(GuestRecord) == 56, "GuestRecord is 56 bytes");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, GuestNumber) == 0x08, "GuestNumber");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, FirstName) == 0x0C, "FirstName");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, LastName) == 0x10, "LastName");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Language) == 0x18, "Language");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Reserved20) == 0x20, "GuestRecord 0x20");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Time2C) == 0x2C, "GuestRecord 0x2C");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, InstanceName) == 0x00, "InstanceName");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, LookupGuest) == 0x14, "LookupGuest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, FetchRequest) == 0x2C, "FetchRequest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, CompleteRequest) == 0x34, "CompleteRequest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, SetRequestStatus) == 0x38, "SetRequestStatus");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, ReadByte) == 0x40, "ReadByte");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, WriteBytes) == 0x44, "WriteBytes");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, StopRequested) == 0x48, "StopRequested");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, PostCallCharge) == 0x50, "PostCallCharge");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, LogEvent) == 0x6C, "LogEvent");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, SetLinkAlarm) == 0x70, "SetLinkAlarm");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, PollLink) == 0x74, "PollLink");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, ResetLink) == 0x78, "ResetLink");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, TraceTag) == 0x98, "TraceTag");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, TraceNumber) == 0xA0, "TraceNumber");
PBXLINK_STATIC_ASSERT(sizeof(HostInterface) >= 0xA4, "HostInterface is at least 0xA4 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PBXLINK_STATIC_ASSERT(sizeof(PbxString) == 8, "string object is one pointer");
PBXLINK_STATIC_ASSERT(sizeof(DateTimeValue) == 16, "DateTimeValue is 16 bytes");
PBXLINK_STATIC_ASSERT(sizeof(DateTimeSpanValue) == 16, "DateTimeSpanValue is 16 bytes");
PBXLINK_STATIC_ASSERT(offsetof(DateTimeValue, status) == 8, "status follows the value");
PBXLINK_STATIC_ASSERT(offsetof(DateTimeSpanValue, status) == 8, "status follows the value");
PBXLINK_STATIC_ASSERT(sizeof(RequestRecord) == 136, "RequestRecord is 136 bytes");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, RequestCode) == 0x08, "RequestCode");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, RoomNumber) == 0x10, "RoomNumber");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text10) == 0x18, "RequestRecord Text10");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, LookupKey) == 0x20, "LookupKey");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Untouched18) == 0x24, "RequestRecord Untouched18");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text1C) == 0x28, "RequestRecord Text1C");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text20) == 0x30, "RequestRecord Text20");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Reserved24) == 0x38, "RequestRecord Reserved24");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Time30) == 0x48, "RequestRecord Time30");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Untouched3C) == 0x58, "RequestRecord Untouched3C");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, FetchedAt) == 0x60, "FetchedAt");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Untouched50) == 0x70, "RequestRecord Untouched50");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Text54) == 0x78, "RequestRecord Text54");
PBXLINK_STATIC_ASSERT(offsetof(RequestRecord, Reserved58) == 0x80, "RequestRecord Reserved58");
PBXLINK_STATIC_ASSERT(sizeof(GuestRecord) == 96, "GuestRecord is 96 bytes");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Text04) == 0x08, "GuestRecord Text04");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, GuestNumber) == 0x10, "GuestNumber");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, FirstName) == 0x18, "FirstName");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, LastName) == 0x20, "LastName");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Text14) == 0x28, "GuestRecord Text14");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Language) == 0x30, "Language");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Text1C) == 0x38, "GuestRecord Text1C");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Reserved20) == 0x40, "GuestRecord Reserved20");
PBXLINK_STATIC_ASSERT(offsetof(GuestRecord, Time2C) == 0x50, "GuestRecord Time2C");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, InstanceName) == 0x00, "InstanceName");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, LookupGuest) == 0x28, "LookupGuest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, FetchRequest) == 0x58, "FetchRequest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, CompleteRequest) == 0x68, "CompleteRequest");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, SetRequestStatus) == 0x70, "SetRequestStatus");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, ReadByte) == 0x80, "ReadByte");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, WriteBytes) == 0x88, "WriteBytes");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, StopRequested) == 0x90, "StopRequested");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, PostCallCharge) == 0xA0, "PostCallCharge");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, LogEvent) == 0xD8, "LogEvent");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, SetLinkAlarm) == 0xE0, "SetLinkAlarm");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, PollLink) == 0xE8, "PollLink");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, ResetLink) == 0xF0, "ResetLink");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, TraceTag) == 0x130, "TraceTag");
PBXLINK_STATIC_ASSERT(offsetof(HostInterface, TraceNumber) == 0x140, "TraceNumber");
PBXLINK_STATIC_ASSERT(sizeof(((HostInterface*)0)->TraceNumber) == 4, "TraceNumber is a 32-bit integer");
PBXLINK_STATIC_ASSERT(sizeof(HostInterface) == 0x148, "HostInterface is 0x148 bytes");
#endif
#undef PBXLINK_STATIC_ASSERT

#endif /* PBXLINK_HOST_INTERFACE_H */

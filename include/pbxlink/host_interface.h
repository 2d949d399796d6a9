/* SPDX-License-Identifier: MIT */
/*
 * pbxlink host interface: the binary boundary between the hotel's guest-management
 * application (the host) and the telephone exchange driver.
 *
 * The driver exports one function, Run. The host calls it on a thread of its own with a
 * HostInterface record of identity fields and callbacks, and Run returns 0 once the host's
 * StopRequested callback answers non-zero. Every callback receives InstanceName first.
 *
 * Layout: in 32-bit builds every record matches the host's offsets byte for byte (4-byte
 * packing). In 64-bit builds every 4-byte slot of HostInterface becomes one pointer-sized
 * slot in the same order, TraceNumber stays a 32-bit integer, and the other records keep
 * their member order with natural alignment.
 *
 * Texts are zero-terminated Windows-1250 byte strings.
 */
#ifndef PBXLINK_HOST_INTERFACE_H
#define PBXLINK_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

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

/* Identifies the driver instance to the host; the driver passes it on and never reads through it. */
typedef const char* PbxInstance;

/*
 * A string object: one pointer to zero-terminated characters on the process heap
 * (HeapAlloc(GetProcessHeap()) on Windows, malloc elsewhere), so that host and driver can
 * release each other's strings whatever C runtime each links. A null text is the empty text.
 * Passed by value, the callee owns the copy and releases it.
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

/* One pending request of the host's queue, provided by the driver and filled by FetchRequest. */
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

/* The guest in a room, provided by the driver and filled by LookupGuest. */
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

/* Callbacks. Each returns a 32-bit signed integer; see the README for what the driver does with it. */
typedef int32_t(PBXLINK_CALL* PbxLookupGuestFn)(PbxInstance, PbxString room, GuestRecord* guest);
typedef int32_t(PBXLINK_CALL* PbxFetchRequestFn)(PbxInstance, RequestRecord* request);
typedef int32_t(PBXLINK_CALL* PbxCompleteRequestFn)(PbxInstance, RequestRecord* request);
typedef int32_t(PBXLINK_CALL* PbxSetRequestStatusFn)(PbxInstance, const char* status, RequestRecord* request);
typedef int32_t(PBXLINK_CALL* PbxReadByteFn)(PbxInstance, unsigned char* byte);
typedef int32_t(PBXLINK_CALL* PbxWriteBytesFn)(PbxInstance, const char* bytes, int32_t count);
typedef int32_t(PBXLINK_CALL* PbxStopRequestedFn)(PbxInstance);
typedef int32_t(PBXLINK_CALL* PbxPostCallChargeFn)(PbxInstance, int32_t kind, const DateTimeValue* callTime,
                                                   const DateTimeValue* callTimeAgain,
                                                   const DateTimeSpanValue* duration, const char* callingNumber,
                                                   int32_t impulses, double charge, const char* calledNumber);
typedef int32_t(PBXLINK_CALL* PbxLogEventFn)(PbxInstance, const DateTimeValue* when, const char* text);
typedef int32_t(PBXLINK_CALL* PbxSetLinkAlarmFn)(PbxInstance, int32_t failed);
typedef int32_t(PBXLINK_CALL* PbxPollLinkFn)(PbxInstance);
typedef int32_t(PBXLINK_CALL* PbxResetLinkFn)(PbxInstance);

/* A slot the driver does not use: 4 bytes in 32-bit builds, pointer-sized elsewhere. */
typedef void* PbxSlot;

/* The host's record of identity fields and callbacks, owned by the host for the whole call of Run. */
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

/* The driver's only export. Returns 0, after StopRequested has answered non-zero. */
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

/* The host's offsets, checked wherever the header is compiled for a 32-bit target. */
#if PBXLINK_32BIT
#ifdef __cplusplus
#define PBXLINK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define PBXLINK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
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
#undef PBXLINK_STATIC_ASSERT
#endif

#endif /* PBXLINK_HOST_INTERFACE_H */

/* SPDX-License-Identifier: MIT */
/*
 * minimal_host.c: the smallest complete pbxlink host, in plain C from the public header alone.
 * It loads the driver, serves one check-in from memory over a TCP line and prints what the
 * driver reports, until SIGINT/SIGTERM or the given number of seconds.
 *
 *   cc $(pkg-config --cflags pbxlink) minimal_host.c -ldl -o minimal_host
 *   ./minimal_host "$(pkg-config --variable=driver pbxlink)" 127.0.0.1 4001 [SECONDS]
 *
 * A real host keeps its guests, queue, events and charges in a database and stores each charge
 * durably before PostCallCharge returns: the driver acknowledges the charge to the exchange as
 * soon as the callback is back.
 */
#define _POSIX_C_SOURCE 200809L
#include <pbxlink/host_interface.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Everything the host knows; the driver hands InstanceName back to every callback. */
typedef struct Hotel {
    const char* address;
    int port;
    int fd;              /* the line; -1 while it is down */
    int announced;       /* the latest connection has been reported to the driver */
    time_t lastAttempt;  /* reconnecting at most once a second */
    time_t stopAt;
    int checkInHandedOut;
} Hotel;

static Hotel hotel = {NULL, 0, -1, 0, 0, 0, 0};
static volatile sig_atomic_t stopSignal = 0;

static void OnSignal(int sig) { (void)sig; stopSignal = 1; }

/* The instance is our own pointer; the driver never reads through it. */
static Hotel* Self(PbxInstance instance) { return (Hotel*)(void*)instance; }

static void PrintTime(const DateTimeValue* when) {
    /* OLE Automation date: days since 1899-12-30; 25569 is 1970-01-01. */
    if (when == NULL || when->status != PBX_DATETIME_VALID) { printf("(no time) "); return; }
    time_t t = (time_t)((when->value - 25569.0) * 86400.0 + 0.5);
    struct tm tm;
    gmtime_r(&t, &tm);  /* the driver's dates are local wall-clock times: print them as they are */
    printf("%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
}

static void CloseLine(Hotel* h) {
    if (h->fd >= 0) close(h->fd);
    h->fd = -1;
    h->announced = 0;
}

static int OpenLine(Hotel* h) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)h->port);
    if (inet_pton(AF_INET, h->address, &to.sin_addr) != 1) return -1;
    h->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (h->fd < 0) return -1;
    if (connect(h->fd, (struct sockaddr*)&to, sizeof to) != 0) { CloseLine(h); return -1; }
    return 0;
}

/* ---- The line ---- */

static int32_t PBXLINK_CALL ReadByte(PbxInstance instance, unsigned char* byte) {
    Hotel* h = Self(instance);
    if (h->fd < 0) return 1;
    /* Wait briefly: the driver calls again at once when no byte came. */
    struct pollfd p = {h->fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) return 1;
    ssize_t n = recv(h->fd, byte, 1, 0);
    if (n == 1) return 0;
    CloseLine(h);  /* the exchange closed the line: PollLink reports it down next */
    return -99;
}

static int32_t PBXLINK_CALL WriteBytes(PbxInstance instance, const char* bytes, int32_t count) {
    Hotel* h = Self(instance);
    int32_t done = 0;
    if (h->fd < 0) return 1;
    while (done < count) {
        ssize_t n = send(h->fd, bytes + done, (size_t)(count - done), MSG_NOSIGNAL);
        if (n <= 0) { CloseLine(h); return -99; }
        done += (int32_t)n;
    }
    return 0;
}

/* -1 down, 0 up, 1 up again: every new connection is reported once as a recovery. */
static int32_t PBXLINK_CALL PollLink(PbxInstance instance) {
    Hotel* h = Self(instance);
    if (h->fd < 0) {
        time_t now = time(NULL);
        if (now == h->lastAttempt || OpenLine(h) != 0) { h->lastAttempt = now; return -1; }
    }
    if (!h->announced) { h->announced = 1; return 1; }
    return 0;
}

static int32_t PBXLINK_CALL ResetLink(PbxInstance instance) { (void)instance; return 0; }

static int32_t PBXLINK_CALL StopRequested(PbxInstance instance) {
    return stopSignal || time(NULL) >= Self(instance)->stopAt;
}

/* ---- Requests and guests: one check-in of room 101 ---- */

static int32_t PBXLINK_CALL FetchRequest(PbxInstance instance, RequestRecord* request) {
    Hotel* h = Self(instance);
    if (h->checkInHandedOut) return 1;  /* nothing queued */
    if (PbxStringAssign(&request->RequestCode, "76") != 0 || PbxStringAssign(&request->RoomNumber, "101") != 0)
        return 1;
    request->LookupKey = 1;
    /* Handed out once only for this example; a real host keeps it queued until CompleteRequest. */
    h->checkInHandedOut = 1;
    return 0;
}

static int32_t PBXLINK_CALL LookupGuest(PbxInstance instance, PbxString room, GuestRecord* guest) {
    (void)instance;
    int known = strcmp(PbxStringText(&room), "101") == 0;
    PbxStringRelease(&room);  /* passed by value: ours to release */
    if (!known) return 1;
    /* Windows-1250: "\x8A" is S with caron, "\xD0" D with stroke, "\xF0" d with stroke. */
    PbxStringAssign(&guest->GuestNumber, "1001");
    PbxStringAssign(&guest->FirstName, "\x8A" "ime");
    PbxStringAssign(&guest->LastName, "\xD0" "ur\xF0" "evi\xE6");
    PbxStringAssign(&guest->Language, "HR");
    return 0;
}

static int32_t PBXLINK_CALL CompleteRequest(PbxInstance instance, RequestRecord* request) {
    (void)instance;
    printf("request %d completed\n", (int)request->LookupKey);
    return 0;
}

static int32_t PBXLINK_CALL SetRequestStatus(PbxInstance instance, const char* status, RequestRecord* request) {
    (void)instance;
    printf("request %d status %s\n", (int)request->LookupKey, status ? status : "");
    return 0;
}

/* ---- What the driver reports ---- */

static int32_t PBXLINK_CALL PostCallCharge(PbxInstance instance, int32_t kind, const DateTimeValue* callTime,
                                           const DateTimeValue* callTimeAgain, const DateTimeSpanValue* duration,
                                           const char* callingNumber, int32_t impulses, double charge,
                                           const char* calledNumber) {
    (void)instance, (void)callTimeAgain;
    printf("charge: ");
    PrintTime(callTime);
    printf("room %s called %s for %.0f s, %d impulses, %.2f (kind %d)\n", callingNumber ? callingNumber : "",
           calledNumber ? calledNumber : "", duration ? duration->value * 86400.0 : 0.0, (int)impulses, charge,
           (int)kind);
    fflush(stdout);
    return 0;
}

static int32_t PBXLINK_CALL LogEvent(PbxInstance instance, const DateTimeValue* when, const char* text) {
    (void)instance;
    printf("event: ");
    PrintTime(when);
    /* Windows-1250 bytes as they are; iconv -f CP1250 makes them readable on a UTF-8 terminal. */
    fputs(text ? text : "", stdout);
    putchar('\n');
    fflush(stdout);
    return 0;
}

static int32_t PBXLINK_CALL SetLinkAlarm(PbxInstance instance, int32_t failed) {
    (void)instance;
    printf("link alarm %s\n", failed ? "on" : "off");
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s LIBRARY ADDRESS PORT [SECONDS]\n", argv[0]);
        return 2;
    }
    hotel.address = argv[2];
    hotel.port = atoi(argv[3]);
    hotel.stopAt = time(NULL) + (argc > 4 ? atoi(argv[4]) : 60);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) { fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror()); return 1; }
    PbxRunFn run;
    *(void**)&run = dlsym(library, PBXLINK_RUN_SYMBOL);  /* POSIX's way to a function pointer */
    if (run == NULL) { fprintf(stderr, "%s exports no Run\n", argv[1]); return 1; }

    /* Unused slots stay zero; the record must outlive Run. */
    HostInterface host;
    memset(&host, 0, sizeof host);
    host.InstanceName = (PbxInstance)(void*)&hotel;
    host.LookupGuest = LookupGuest;
    host.FetchRequest = FetchRequest;
    host.CompleteRequest = CompleteRequest;
    host.SetRequestStatus = SetRequestStatus;
    host.ReadByte = ReadByte;
    host.WriteBytes = WriteBytes;
    host.StopRequested = StopRequested;
    host.PostCallCharge = PostCallCharge;
    host.LogEvent = LogEvent;
    host.SetLinkAlarm = SetLinkAlarm;
    host.PollLink = PollLink;
    host.ResetLink = ResetLink;
    host.TraceTag = "example";  /* trace file: <this program's directory>/<YYYYMMDD>-example-1.trace */
    host.TraceNumber = 1;

    /* Run keeps the link until StopRequested says so; this thread is the driver's until then. */
    int32_t result = run(&host);
    printf("Run returned %d\n", (int)result);
    CloseLine(&hotel);
    dlclose(library);
    return result == 0 ? 0 : 1;
}

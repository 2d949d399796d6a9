// SPDX-License-Identifier: MIT
// Stop signals. The handler only sets a flag and wakes the waiter: everything else happens on
// ordinary threads.
#include "host/signals.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace pbxhost {
namespace {

std::atomic<bool> g_stop{false};

#ifdef _WIN32
// Set by a stop and by WakeStopWaiter; the waiter's wait takes it back.
HANDLE WakeEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    g_stop.store(true);
    if (WakeEvent()) SetEvent(WakeEvent());
    return TRUE;
}
#else
int g_wakePipe[2] = {-1, -1};

void OnSignal(int) {
    g_stop.store(true);
    if (g_wakePipe[1] >= 0) {
        char b = 1;
        ssize_t ignored = ::write(g_wakePipe[1], &b, 1);
        (void)ignored;
    }
}
#endif

}  // namespace

void CatchStopSignals() {
#ifdef _WIN32
    WakeEvent();  // made here, not first in the handler's thread
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    if (g_wakePipe[0] < 0 && ::pipe(g_wakePipe) == 0) {
        for (int fd : g_wakePipe) {
            int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    // A hang-up (the terminal closed, a service manager's reload) stops the host as cleanly as
    // Ctrl-C: left to its default it would end the process with the link still recorded "up".
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write, not as a signal
#endif
}

void RequestStopSignal() {
#ifdef _WIN32
    OnConsoleEvent(CTRL_BREAK_EVENT);
#else
    OnSignal(SIGTERM);
#endif
}

bool StopSignalled() { return g_stop.load(); }

bool WaitForStopSignal(int ms) {
    if (g_stop.load()) return true;
#ifdef _WIN32
    if (WakeEvent())
        WaitForSingleObject(WakeEvent(), static_cast<DWORD>(ms));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#else
    pollfd p{g_wakePipe[0], POLLIN, 0};
    if (g_wakePipe[0] >= 0 && ::poll(&p, 1, ms) > 0) {
        char drain[16];
        while (::read(g_wakePipe[0], drain, sizeof drain) > 0) {
        }
    } else if (g_wakePipe[0] < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
#endif
    return g_stop.load();
}

void WakeStopWaiter() {
#ifdef _WIN32
    if (WakeEvent()) SetEvent(WakeEvent());
#else
    if (g_wakePipe[1] >= 0) {
        char b = 0;
        ssize_t ignored = ::write(g_wakePipe[1], &b, 1);
        (void)ignored;
    }
#endif
}

}  // namespace pbxhost

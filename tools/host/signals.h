// SPDX-License-Identifier: MIT
// SIGHUP, SIGINT and SIGTERM (console control events on Windows) as a stop request.
#pragma once

#include <atomic>

namespace pbxhost {

// From now on SIGHUP, Ctrl-C and SIGTERM set the flag instead of ending the process.
void CatchStopSignals();
// Sets the flag as a stop signal would: the Windows service's stop and shutdown controls.
void RequestStopSignal();
// Set once one of them came.
bool StopSignalled();
// Waits at most ms for a stop signal or a WakeStopWaiter; true when a stop signal came.
bool WaitForStopSignal(int ms);
// From any thread: the WaitForStopSignal in progress, or else the next one, returns now.
void WakeStopWaiter();

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// pbxlink-exchange --replay: a day of the exchange's side played again from trace files against a
// host that connects over TCP (or opens a pseudo-terminal as its serial line), and the driver's lines compared with the
// recorded ones.
#pragma once

#include "exchange/options.h"
#include "exchange/replay_engine.h"

namespace pbxsim {

// The engine's speed, waits and queueing as the command line asks.
ReplayConfig ReplayConfigOf(const SimOptions& options);

// Prints "listening HOST:PORT" (or "pty DEVICE"), a line per difference and note as they come, and a summary line;
// 0 when the driver sent what the trace says, 1 on any difference (or a stop before the end),
// 2 when the trace files (or none of their lines) or the host's database cannot be used.
// On a terminal, standard error shows its progress: recorded lines played of all, the recorded
// time reached, the differences so far.
int RunReplay(const SimOptions& options);

}  // namespace pbxsim

// SPDX-License-Identifier: MIT
// pbxtrace_core: the driver's trace files read from their format alone, for any tool that works
// from a site's recorded conversation.
//
//   trace/trace_file.h    one file: its name (day, tag, number; a Linux or a Windows path), its
//                         lines cut by the dump rule (SplitTraceLines: time, kind, the exact
//                         bytes of each RX part and TX message; TraceLineSplitter the same over
//                         a file read piece by piece), the oddities (Notes)
//   trace/message.h       the messages: MessageCutter joins RX parts and cuts them as the driver
//                         does, DecodeMessage reads one with expat (Command, Sequence, fields)
//   trace/conversation.h  several files of consecutive days as one conversation in time order
//                         (ReadConversation), local times to instants by the site's zone (Zone),
//                         every acknowledgement paired and the integrator's marks set
//
// The replay of pbxlink-exchange plays the exchange's side back from SplitTraceLines and
// ParseTraceFileName (exchange/trace_reader.h): each RX line, what the driver read in one go, as
// a frame at its recorded local time; what the driver should answer is in the TX lines.
#pragma once

#include "trace/conversation.h"
#include "trace/message.h"
#include "trace/trace_file.h"

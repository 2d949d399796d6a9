// SPDX-License-Identifier: MIT
// Transcripts: recorded conversations between a host and the driver, read from small
// line-based files and played against the real library by a host that knows only the header.
//
// One directive per line; '#' starts a comment line. Words are separated by blanks, "" is an
// empty word; texts run to the end of the line. Words and texts take the escapes \xNN, \r, \n,
// \t and \\. In expected writes and trace lines, {DATE} stands for the local date (dd.mm.yyyy)
// and {TIME} for the local time (HH:MM:SS) at which the driver wrote them.
//
//   trace-file <tag> <number>     TraceTag and TraceNumber of the host record
//
// What the host does, applied as soon as every expectation before it was met:
//   line <answer>                 what PollLink answers from now on (0 at the start)
//   poll <answer>...              one-off PollLink answers, given before the line's answer
//   frame <text>                  the exchange sends STX, two filler bytes, the text, ETX
//   bytes <text>                  the exchange sends these bytes as they are
//   request <code> <room> <key>   a request joins the host's queue
//   guest <room> <number> <first> <last> <language>   what LookupGuest fills in for the room
//   hold-trace                    another program opens the trace file for reading and writing
//                                 and keeps it open until Run returns
//   passes <n>                    n passes of the loop go by without any observable call
//   stop                          StopRequested answers non-zero from now on
//
// What the driver must do, in this order and nothing else:
//   expect-write <text>           one WriteBytes call with exactly these bytes
//   expect-event <text>           LogEvent with this text, at the current local time
//   expect-alarm <0|1>            SetLinkAlarm
//   expect-reset                  ResetLink
//   expect-charge <kind> <yyyy-mm-dd> <hh:mm:ss> <duration-s> <calling> <impulses> <charge> <called>
//   expect-complete <code> <room> CompleteRequest for that request
//   expect-status <status> <code> <room>   SetRequestStatus for that request
//
// The trace file beside the host's executable after Run has returned, line by line:
//   trace <text>                  a line: the time, a blank, the text
//   trace-rx <text>               a received-traffic line of that text with its hexadecimal dump
//   trace-tx <text>               a sent-traffic line of that text with its hexadecimal dump
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pbxlink/host_interface.h"

namespace pbxe2e {

enum class Op {
    Line,
    Poll,
    Frame,
    Bytes,
    Request,
    Guest,
    HoldTrace,
    Passes,
    Stop,
    ExpectWrite,
    ExpectEvent,
    ExpectAlarm,
    ExpectReset,
    ExpectCharge,
    ExpectComplete,
    ExpectStatus,
    Trace,
    TraceRx,
    TraceTx,
};

struct Step {
    int line = 0;        // line number in the transcript file
    std::string source;  // the line as written, for messages
    Op op = Op::Stop;
    std::string text;                // text directives, escapes decoded
    std::vector<std::string> words;  // word directives, escapes decoded
};

struct Transcript {
    std::string name;
    std::string traceTag;
    int32_t traceNumber = 0;
    std::vector<Step> steps;  // the host's actions and the driver's expected calls, in order
    std::vector<Step> trace;  // the expected trace file, in order
};

// False, with the line named in error, when a directive is unknown or malformed.
bool ParseTranscript(const std::string& name, const std::string& source, Transcript& out, std::string& error);

// Plays the transcript against Run with a fresh host record: empty when the driver did exactly
// what the transcript says, otherwise what went wrong, first deviation first.
std::vector<std::string> PlayTranscript(const Transcript& transcript, PbxRunFn run);

// Variants of a transcript that each differ from what the driver does in one respect (an event
// text, a missing or an extra expectation, a trace line): a player that lets one pass is blind.
std::vector<Transcript> Deviations(const Transcript& transcript);

bool ReadWholeFile(const std::string& path, std::string& bytes);

// The paths of the *.txt files of a directory, sorted by name.
std::vector<std::string> ListTranscripts(const std::string& directory);

}  // namespace pbxe2e

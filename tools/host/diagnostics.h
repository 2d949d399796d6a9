// SPDX-License-Identifier: MIT
// The host's one writer of its lines on standard error. When standard error is the systemd
// journal ($JOURNAL_STREAM names its device and inode), each line starts with its syslog
// priority ("<3>" error ... "<7>" debug), so that the journal keeps errors and warnings as such;
// anywhere else the lines are written as they are (on a Windows console in UTF-16). Each line
// also goes to the administrator's log where the run has one (host/event_log.h).
#pragma once

#include <cstdio>
#include <string>

namespace pbxhost {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// "pbxlink-host: TEXT" on standard error, at that priority; each line of a text of several
// lines gets the prefix. Safe from any thread: lines are never interleaved. Then to the
// administrator's log, which keeps those at notice and above.
void Say(Priority priority, const std::string& text);
// As Say, on standard error only: an event of the operator's log, which the runtime reports to
// the administrator's log itself, in the driver's own bytes.
void SayEventLine(Priority priority, const std::string& text);
// The usual words of each: Say(Error, text), Say(Warning, "warning: " + text), Say(Info, text).
void Fail(const std::string& text);
void Warn(const std::string& text);
void Inform(const std::string& text);

// True when value ("DEVICE:INODE", as systemd sets $JOURNAL_STREAM) names the file of that
// device and inode.
bool JournalStreamNames(const char* value, unsigned long long device, unsigned long long inode);

// Whether standard error (and standard output) is the journal stream $JOURNAL_STREAM names;
// looked at once, on the first line written or asked.
bool StderrIsJournal();
bool StdoutIsJournal();

// Tests: the lines go to out from now on, with priority prefixes when journal is true
// (out null: standard error and the environment's answer again).
void SetDiagnosticOutput(std::FILE* out, bool journal);

}  // namespace pbxhost

// SPDX-License-Identifier: MIT
// How much each event of the operator's log matters on the service's log: the driver's texts
// (include/pbxlink/texts.h) and the host's own, mapped to a syslog priority in one table.
#pragma once

#include <string>

#include "host/diagnostics.h"

namespace pbxhost {

// The host's own events that the table knows (Windows-1250, the start of the text).
inline constexpr const char* kEventChargeNotStored = "Razgovor nije upisan u bazu (";
inline constexpr const char* kEventChargeNotANumber = "Razgovor nije upisan: ";

// The priority of an event text (Windows-1250, as the driver hands it over): an outage and a
// charge the store refused are errors; a timeout, a refusal, a damaged frame, a failed write,
// want of memory or a trace file that cannot be opened warnings; a recovery a notice; anything
// else information.
Priority EventPriority(const std::string& text);

}  // namespace pbxhost

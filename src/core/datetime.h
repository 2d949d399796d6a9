// SPDX-License-Identifier: MIT
// Date-time values as they cross the host boundary: OLE Automation dates (days since
// 1899-12-30, time of day as the fraction) and the text forms the driver writes.
#pragma once

#include <string>

#include "pbxlink/host_interface.h"
#include "platform/platform.h"

namespace pbx {

// The OLE date of a Gregorian date and time; false (and out untouched) unless the pieces form
// one: year 0-9999, month 1-12, day within the month, hour 0-23, minute and second 0-59.
bool MakeOleDate(int year, int month, int day, int hour, int minute, int second, double& out);

// A valid DateTimeValue of a local date-time, whole seconds.
DateTimeValue ToDateTimeValue(const LocalDateTime& t);

// The calendar fields of an OLE date, rounded to whole seconds; false outside years 0-9999.
bool FromOleDate(double value, LocalDateTime& t);

std::string FormatTime(const LocalDateTime& t);       // "%H:%M:%S"
std::string FormatDateStamp(const LocalDateTime& t);  // "%Y%m%d"
std::string FormatDate(const LocalDateTime& t);       // "%d.%m.%Y"
std::string FormatDateTime(const LocalDateTime& t);   // "%d.%m.%Y %H:%M:%S"

}  // namespace pbx

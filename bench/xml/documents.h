// The benchmark's documents: the exchange's call-charge message and generated hotel exports.
#pragma once

#include <cstddef>
#include <string>

namespace pbxbench {

// A "PostCharge" message as the exchange sends it: Command, Sequence and seven data elements.
const std::string& PostChargeMessage();

// A hotel export of about the given size: rooms with guests, calls, notes and messages, with
// attributes, character data, references, comments and CDATA in a realistic mix. Same text for the
// same size on every run.
std::string HotelExport(size_t bytes);

}  // namespace pbxbench

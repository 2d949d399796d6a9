// SPDX-License-Identifier: MIT
// The benchmark's documents: the exchange's call-charge message and generated hotel exports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pbxbench {

// A "PostCharge" message as the exchange sends it: Command, Sequence and seven data elements.
const std::string& PostChargeMessage();

// A hotel export of about the given size: rooms with guests, calls, notes and messages, with
// attributes, character data, references, comments and CDATA in a realistic mix. Same text for the
// same size on every run.
std::string HotelExport(size_t bytes);

// The attribute names of an element of the hotel export, in the order the export writes them.
const std::vector<std::string>& HotelExportAttributes(std::string_view element);

// Elements of one name opened inside a root, as many end tags of another name that close none of
// them, then their own end tags: the shape in which every end tag makes the parse look for an open
// element it could close.
std::string StrayEndTags(size_t elements, const std::string& openName, const std::string& strayName);

// Two names whose unkeyed 64-bit FNV-1a hashes are equal, and one of the same length whose is not.
extern const char* const kCollidingOpenName;
extern const char* const kCollidingStrayName;
extern const char* const kDistinctStrayName;

}  // namespace pbxbench

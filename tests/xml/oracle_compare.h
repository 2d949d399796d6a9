// SPDX-License-Identifier: MIT
// The XML reader held to the reader it replaced, kept frozen in tests/xml/oracle under namespace
// pbxoracle: for one text, everything either reader returns must be the same, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pbxtest {

// Loads the text into both readers with and without case-blind names, compares the verdict, the
// error text, the document text and every element record, every element's name, the value of every
// attribute a reader of each start tag could ask for (with both case rules at read time, through
// GetAttribute and AttributeView), and the positions after every step of a walk through the
// navigation operations by name and by any name. Empty when all agree; else the first difference.
// Thorough also compares every read of a fresh document and of one moved away; without it only those
// of a document kept from the load before are compared, as the fuzz target does for its pace.
std::string CompareWithOracle(std::string_view text, bool thorough = true);

// A random start tag, or a short run of them, made to hit the attribute forms the readers tell
// apart: quotes of both kinds, blanks, "=", "&", ">", "/", "?" and quotes where names go, names
// that other names begin, long names and values, and unterminated tags.
std::string RandomTags(uint64_t& state);

}  // namespace pbxtest

// SPDX-License-Identifier: MIT
// The benchmark's pugixml and tinyxml2 readers, compiled twice from dom_readers.inc: against the
// peers built here with pbxlink's compiler and flags, and against Debian's shared libraries.
#pragma once

#include <vector>

#include "readers.h"

namespace pbxbench {

// pugixml and tinyxml2 built here, in that order; empty when the build could not build them.
std::vector<Reader> DomReadersBuiltHere();
// The same readers on Debian's shared libraries, named "pugixml.so" and "tinyxml2.so" where the
// peers are built here too, else "pugixml" and "tinyxml2".
std::vector<Reader> DomReadersDebian();

}  // namespace pbxbench

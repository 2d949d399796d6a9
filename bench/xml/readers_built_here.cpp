// SPDX-License-Identifier: MIT
// pugixml and tinyxml2 built here from their release sources with pbxlink's compiler and flags
// (cmake/FetchXmlPeers.cmake), their namespaces renamed by the build so that Debian's shared
// libraries can be timed beside them.
#if defined(PBXBENCH_PEERS_BUILT_HERE)
#include <pugixml.hpp>
#include <tinyxml2.h>
#define PBXBENCH_PUGIXML_NAME "pugixml"
#define PBXBENCH_PUGIXML_ORIGIN                                                     \
    "pugixml " PBXBENCH_PUGIXML_VERSION " built here from " PBXBENCH_PUGIXML_SOURCE \
    ", static, with " PBXBENCH_BUILD_FLAGS
#define PBXBENCH_TINYXML2_NAME "tinyxml2"
#define PBXBENCH_TINYXML2_ORIGIN                                                       \
    "tinyxml2 " PBXBENCH_TINYXML2_VERSION " built here from " PBXBENCH_TINYXML2_SOURCE \
    ", static, with " PBXBENCH_BUILD_FLAGS
#define PBXBENCH_DOM_READERS DomReadersBuiltHere
#include "dom_readers.inc"
#else
#include "dom_readers.h"

namespace pbxbench {
std::vector<Reader> DomReadersBuiltHere() { return {}; }
}  // namespace pbxbench
#endif

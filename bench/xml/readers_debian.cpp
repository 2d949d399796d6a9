// SPDX-License-Identifier: MIT
// pugixml and tinyxml2 as Debian ships them: shared libraries built with Debian's flags, called
// through the procedure linkage table.
#include <pugixml.hpp>
#include <tinyxml2.h>
#if defined(PBXBENCH_PEERS_BUILT_HERE)
#define PBXBENCH_PUGIXML_NAME "pugixml.so"
#define PBXBENCH_TINYXML2_NAME "tinyxml2.so"
#else
#define PBXBENCH_PUGIXML_NAME "pugixml"
#define PBXBENCH_TINYXML2_NAME "tinyxml2"
#endif
#define PBXBENCH_PUGIXML_ORIGIN "Debian's shared library libpugixml.so.1 " PBXBENCH_DEBIAN_PUGIXML_VERSION
#define PBXBENCH_TINYXML2_ORIGIN "Debian's shared library libtinyxml2.so.9 " PBXBENCH_DEBIAN_TINYXML2_VERSION
#define PBXBENCH_DOM_READERS DomReadersDebian
#include "dom_readers.inc"

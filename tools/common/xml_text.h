// SPDX-License-Identifier: MIT
// The five predefined XML references, both ways, for the tools that write and read the
// exchange's messages and the integrator's pages. Bytes pass through unchanged otherwise.
#pragma once

#include <string>
#include <string_view>

namespace pbxtools {

// &, <, >, " and ' written as references: safe in an attribute value and in text.
std::string XmlEscape(std::string_view text);

// The five references read back; any other '&' stays as it stands.
std::string XmlUnescape(std::string_view text);

}  // namespace pbxtools

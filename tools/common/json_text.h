// SPDX-License-Identifier: MIT
// A UTF-8 text as a JSON string, for the tools' logs and --json outputs.
#pragma once

#include <string>
#include <string_view>

namespace pbxtools {

// The text in quotes: '"' and '\' escaped, CR, LF and TAB by their letters, other control bytes
// and DEL as \u00xx; every other byte, UTF-8 included, as it stands.
std::string JsonString(std::string_view utf8);

}  // namespace pbxtools

// SPDX-License-Identifier: MIT
// How the reader compares a name read from the text with a wanted name: inline, so that a wanted
// name the caller writes out is compared as the constant it is.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/text1250.h"

namespace pbx {

// Whether a byte of a wanted name lets it go on past a name token of the text.
inline bool ContinuesName(char next) { return next == ' ' || next == '=' || next == '/' || next == '[' || next == ']'; }

// The comparison of TokenAtMatches for a token whose length n is known, where wanted is at least
// that long: its first n bytes against the token's, as that comparison makes it.
inline bool TokenPrefixMatches(const char* at, std::string_view wanted, size_t n, bool ignoreCase) {
    // Mostly the names are equal byte for byte: for a name written out that is a few loads.
    if (n == wanted.size() && std::memcmp(at, wanted.data(), n) == 0) return true;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(at[i]);
        const unsigned char w = static_cast<unsigned char>(wanted[i]);
        if (c != w && (!ignoreCase || LowerChar(c) != LowerChar(w))) return false;
    }
    return true;
}

// Whether a name token read from the text stands for the wanted name: the wanted name begins with
// the token and ends there or goes on with a blank, "=", "/", "[" or "]".
inline bool NameMatches(std::string_view token, std::string_view wanted, bool ignoreCase) {
    const size_t n = token.size();
    // Mostly the names are equal byte for byte: for a name written out that is a few loads.
    if (n == wanted.size() && (n == 0 || std::memcmp(token.data(), wanted.data(), n) == 0)) return true;
    if (wanted.size() < n) return false;
    if (wanted.size() > n) {
        const char next = wanted[n];
        if (next != ' ' && next != '=' && next != '/' && next != '[' && next != ']') return false;
    }
    if (n == 0) return true;
    // Most names differ in their first letter. Two ASCII bytes that differ beyond the case bit
    // differ in lower case too, so the full comparison is spared for them.
    const unsigned char a = static_cast<unsigned char>(token[0]);
    const unsigned char b = static_cast<unsigned char>(wanted[0]);
    if (a != b && (!ignoreCase || (a < 0x80 && b < 0x80 && (a | 0x20) != (b | 0x20)))) return false;
    size_t same = 1;
    while (same < n && token[same] == wanted[same]) ++same;
    if (same == n) return true;  // names mostly match letter for letter
    return ignoreCase && EqualsNoCase(wanted.substr(0, n), token);
}

// Whether the name token that starts at `at` (an element's name, just after its "<") stands for the
// wanted name as NameMatches decides it, compared where it lies: the token runs as NextNameToken reads
// it, to a blank or one of "<>=\/?!" or the terminating zero. The token must not start with one.
bool TokenAtMatches(const char* at, std::string_view wanted, bool ignoreCase);

}  // namespace pbx

// SPDX-License-Identifier: MIT
// Reference replacement in attribute values: the five named entities and numeric character
// references, converted to the message code page; anything malformed stays as written.
#include <algorithm>
#include <cstring>

#include "core/text1250.h"
#include "xml/internal.h"

namespace pbx {
namespace {

struct NamedEntity {
    std::string_view name;  // with its ";"
    char character;
};

constexpr NamedEntity kEntityTable[] = {
    {"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'},
};

// The ";" of a numeric reference lies at most this many bytes after its first digit.
constexpr size_t kDigitsReach = 7;

}  // namespace

std::string DecodeEntities(std::string_view value) {
    std::string out;
    DecodeEntitiesInto(value, out);
    return out;
}

void DecodeEntitiesInto(std::string_view value, std::string& out) {
    // Most values hold no reference at all. "&" is never the trail byte of a character in any
    // Windows code page, so searching bytes for it is searching characters.
    const void* ampersand = value.empty() ? nullptr : std::memchr(value.data(), '&', value.size());
    if (ampersand == nullptr) {
        out.assign(value.data(), value.size());
        return;
    }
    out.clear();
    out.reserve(value.size());
    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        if (value[i] != '&') {
            const void* next = std::memchr(value.data() + i, '&', n - i);
            const size_t j = next ? static_cast<size_t>(static_cast<const char*>(next) - value.data()) : n;
            out.append(value.data() + i, j - i);
            i = j;
            continue;
        }
        if (i + 1 < n && value[i + 1] == '#') {
            int base = 10;
            size_t digits = i + 2;
            if (digits < n && value[digits] == 'x') {
                base = 16;
                ++digits;
            }
            size_t reach = 0;
            size_t semicolon = n;
            for (;;) {
                const size_t at = digits + reach;
                if (at >= n) break;
                if (value[at] == ';') {
                    semicolon = at;
                    break;
                }
                if (reach >= kDigitsReach) break;
                reach += std::max(1, CharLength(value.data() + at));
            }
            if (semicolon < n) {
                const int32_t number = TextToLong(value.substr(digits, semicolon - digits), base);
                const int byte = number != 0 ? WideToCp1250(static_cast<uint32_t>(number) & 0xFFFF) : -1;
                if (byte >= 0) {
                    out += static_cast<char>(byte);
                    i = semicolon + 1;
                    continue;
                }
            }
        } else {
            bool replaced = false;
            for (const NamedEntity& entity : kEntityTable) {
                if (i + entity.name.size() < n && value.compare(i + 1, entity.name.size(), entity.name) == 0) {
                    out += entity.character;
                    i += entity.name.size() + 1;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += '&';
        ++i;
    }
}

}  // namespace pbx

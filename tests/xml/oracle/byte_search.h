// SPDX-License-Identifier: MIT
// Searches of the reader's hot loops: the first byte of a small set, sixteen bytes at a time where
// SSE2 is there, byte by byte elsewhere (the 32-bit Windows build). Windows-1250 has one byte per
// character, so a byte search is a character search.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pbxoracle {

using ByteClass = std::array<bool, 256>;

constexpr ByteClass MakeByteClass(std::string_view members, bool withZero) {
    ByteClass table{};
    table[0] = withZero;
    for (char c : members) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// The first offset from q whose byte is one of Cs, or the length when none is. The text must be
// readable up to its length; nothing beyond it is read. 0 <= q <= length; the chunk loops compare
// the bytes left with 16, which cannot overflow where "q + 16" would for the longest texts.
template <unsigned char... Cs>
inline int32_t FindFirstOf(const unsigned char* text, int32_t q, int32_t length) {
#if defined(__SSE2__)
    while (length - q >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q));
        const __m128i hits = (_mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(Cs))) | ...);
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
        q += 16;
    }
#endif
    while (q < length && ((text[q] != Cs) && ...)) ++q;
    return q;
}

// The first offset from q whose byte the stop table holds, or the length when none does. Every byte
// the table holds must lie below 0x40, as the blanks and the delimiters of markup do: sixteen bytes
// at a time, only bytes below 0x40 are looked up, so a name of letters passes in one step.
inline int32_t FindStopBelow40(const unsigned char* text, int32_t q, int32_t length, const ByteClass& stop) {
#if defined(__SSE2__)
    const __m128i floor = _mm_set1_epi8(0x40);
    while (length - q >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q));
        // Bytes at or above 0x40 equal their maximum with 0x40; the others are candidates.
        unsigned low = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, floor), chunk))) &
                       0xFFFF;
        while (low != 0) {
            const int at = __builtin_ctz(low);
            if (stop[text[q + at]]) return q + at;
            low &= low - 1;
        }
        q += 16;
    }
#endif
    while (q < length && !stop[text[q]]) ++q;
    return q;
}

}  // namespace pbxoracle

// SPDX-License-Identifier: MIT
// One entry of the element table: where an element lies in the document text and how it links to
// its parent, children and siblings. Index 0 is the document itself; 0 also means "none" in a link.
#pragma once

#include <cstdint>

namespace pbxoracle {

// Bits of ElementRecord::TagLengths.
constexpr uint32_t kStartTagLengthMask = 0x3FFFFF;  // bits 0-21
constexpr int kEndTagLengthShift = 22;              // bits 22-31
constexpr uint32_t kEndTagLengthMask = 0x3FF;

// Bits of ElementRecord::FlagsAndDepth.
constexpr uint32_t kDepthMask = 0xFFFF;        // bits 0-15
constexpr uint32_t kFirstOfParent = 0x80000;   // linked in as its parent's first child
constexpr uint32_t kEndTagMissing = 0x100000;  // closed by repair: its end tag never came
constexpr uint32_t kContentError = 0x200000;   // an error was met while it was the innermost open one
constexpr uint32_t kNotWellFormed = 0x800000;  // document record only: the parse met an error

struct ElementRecord {
    int32_t Start;           // offset of the "<" of the start tag
    int32_t Length;          // bytes from Start through the element's last ">"
    uint32_t TagLengths;     // start-tag length and end-tag length (0 when none), low bits kept
    uint32_t FlagsAndDepth;  // depth (elements open around it) and the flags above
    int32_t Parent;          // 0 for a top-level element
    int32_t FirstChild;
    int32_t NextSibling;
    int32_t PreviousSibling;  // for a first child: its parent's last child (itself when alone)

    uint32_t StartTagLength() const { return TagLengths & kStartTagLengthMask; }
    uint32_t EndTagLength() const { return TagLengths >> kEndTagLengthShift; }
    uint32_t Depth() const { return FlagsAndDepth & kDepthMask; }
    bool Has(uint32_t flag) const { return (FlagsAndDepth & flag) != 0; }
};

static_assert(sizeof(ElementRecord) == 32, "the element table is laid out in 32-byte records");

// Records per segment of the element table: 65536 records of 32 bytes, 2 MiB.
constexpr int kSegmentShift = 16;
constexpr int32_t kSegmentRecords = int32_t{1} << kSegmentShift;
constexpr int32_t kSegmentMask = kSegmentRecords - 1;

// Records of the first segment as the document holds it inside itself, so that construction and the
// load of a message allocate no table: a text up to (32 - 8) * 64 bytes starts within them.
constexpr int32_t kInlineRecords = 32;
// Segment pointers held inside the document, likewise.
constexpr int32_t kInlineSegments = 4;

}  // namespace pbxoracle

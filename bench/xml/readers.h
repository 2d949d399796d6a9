// SPDX-License-Identifier: MIT
// The same reads with each parser: the driver's reads of a message, and a visit of every element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pbx {
class XmlDocument;
}

namespace pbxbench {

struct MessageReads {
    std::string command;
    std::string sequence;
    std::vector<std::string> fields;
    std::vector<std::string> values;
    size_t count = 0;

    MessageReads() : fields(16), values(16) {}
    void Data(const char* field, const char* value);
    bool operator==(const MessageReads& other) const;
};

// What a touch of a document read, summed so that readers can be compared: every element's name, every
// attribute's name and value, and the text of every element without child elements (character data
// and CDATA sections, references replaced). Each text adds its length and its byte sum, in document
// order; the sum is cheap beside any parse, so it adds about the same small cost to every reader.
class Checksum {
public:
    void Add(const char* text, size_t length) {
        uint64_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
        Mix(length, sum);
    }
    void Add(std::string_view text) { Add(text.data(), text.size()); }
    // A text in UTF-8 that stands for single bytes (what expat and libxml2 make of a text they are
    // told is ISO-8859-1): summed as those bytes, so that it adds what the byte itself would.
    void AddLatin1AsUtf8(const char* text, size_t length);
    uint64_t Value() const { return value_; }

private:
    void Mix(uint64_t length, uint64_t sum) { value_ = (value_ * 1000003u) ^ (length * 257u + sum); }
    uint64_t value_ = 0;
};

struct Reader {
    const char* name;
    // Where its code comes from and how it was compiled, printed beside its times.
    const char* origin;
    // Parses the message, finds "Msg", reads Command and Sequence, then Field and Value of each Data.
    void (*readMessage)(const std::string& text, MessageReads& reads);
    // Parses the document and visits every element; returns how many it visited.
    size_t (*visitAll)(const std::string& text);
    // Parses the document and reads every element's name, attributes and text through the reader's
    // own interface; returns the checksum of what it read.
    uint64_t (*touchAll)(const std::string& text);
};

// pbxlink first; its time is divided by each of the others'.
const std::vector<Reader>& Readers();

// pbxlink's visit with a document the caller keeps from one text to the next, as the driver's
// acknowledgement wait does: its text buffer and element table are reused, not allocated anew.
size_t PbxlinkVisitReusing(pbx::XmlDocument& doc, const std::string& text);

}  // namespace pbxbench

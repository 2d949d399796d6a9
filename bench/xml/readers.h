// The same reads with each parser: the driver's reads of a message, and a visit of every element.
#pragma once

#include <cstddef>
#include <string>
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

struct Reader {
    const char* name;
    // Parses the message, finds "Msg", reads Command and Sequence, then Field and Value of each Data.
    void (*readMessage)(const std::string& text, MessageReads& reads);
    // Parses the document and visits every element; returns how many it visited.
    size_t (*visitAll)(const std::string& text);
};

// pbxlink first; its time is divided by each of the others'.
const std::vector<Reader>& Readers();

// pbxlink's visit with a document the caller keeps from one text to the next, as the driver's
// acknowledgement wait does: its text buffer and element table are reused, not allocated anew.
size_t PbxlinkVisitReusing(pbx::XmlDocument& doc, const std::string& text);

}  // namespace pbxbench

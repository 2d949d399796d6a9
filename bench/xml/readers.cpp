// SPDX-License-Identifier: MIT
// Each parser's message reads and element visit, written the way each is meant to be used: a new
// document per message, parsing from memory, the values copied out as texts.
#include "readers.h"

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <rapidxml.hpp>

#include "documents.h"
#include "dom_readers.h"
#include "xml/document.h"
#include "xml/internal.h"

namespace pbxbench {

// Turns UTF-8 made from single-byte text back into the original byte values while adding them up,
// so a parser that hands out UTF-8 can be compared with one that hands out the raw bytes.
// Characters are counted, not bytes: a two-byte sequence counts once.
void Checksum::AddLatin1AsUtf8(const char* text, size_t length) {
    uint64_t sum = 0;
    uint64_t characters = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            sum += c;
        } else if (i + 1 < length) {  // 0xC2 or 0xC3 and one continuation byte
            // For 0xC3 0xA8 this gives (3 << 6) | 0x28 = 0xE8, the byte the document held. The ++i
            // consumes the continuation byte; the length check before it keeps that read inside
            // the text.
            sum += ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
        }
        ++characters;
    }
    Mix(characters, sum);
}

// Elements beyond the arrays' room are still counted, though not stored, so a reader that finds
// too many differs in count from one that finds the right number.
void MessageReads::Data(const char* field, const char* value) {
    if (count < fields.size()) {
        fields[count] = field;
        values[count] = value;
    }
    ++count;
}

bool MessageReads::operator==(const MessageReads& other) const {
    if (command != other.command || sequence != other.sequence || count != other.count) return false;
    // Entries past count may be left over from an earlier read into the same object, so they are
    // not compared. Past the arrays' size nothing was stored, and the count has to speak for those
    // elements.
    for (size_t i = 0; i < count && i < fields.size(); ++i)
        if (fields[i] != other.fields[i] || values[i] != other.values[i]) return false;
    return true;
}

namespace {

// --- pbxlink: the driver's own calls, names compared without regard to case as the driver sets it.

void PbxlinkMessage(const std::string& text, MessageReads& reads) {
    pbx::XmlDocument doc;
    doc.Load(text);
    // Added to the flags already set, so the document's other settings stay.
    doc.SetFlags(doc.Flags() | pbx::kNamesIgnoreCase);
    // Reset before the early return, so a text without a Msg element reports no data even when
    // reads was filled before.
    reads.count = 0;
    if (!doc.FindElement("Msg")) return;
    // Each value copied once into the reads, as the peers' values are.
    reads.command = doc.AttributeView("Command");
    reads.sequence = doc.AttributeView("Sequence");
    // The search continues after the child found last. IntoElement makes that child the current
    // element, so that AttributeView reads its attributes, and OutOfElement has to bring the
    // position back to Msg before the next search.
    while (doc.FindChildElement("Data")) {
        doc.IntoElement();
        // The same bound and count as MessageReads::Data, which is passed by here because it takes
        // C strings.
        if (reads.count < reads.fields.size()) {
            reads.fields[reads.count] = doc.AttributeView("Field");
            reads.values[reads.count] = doc.AttributeView("Value");
        }
        ++reads.count;
        doc.OutOfElement();
    }
}

// Uses a new document for each text; PbxlinkVisitReusing leaves that choice to its caller, who can
// load one document again and again.
size_t PbxlinkVisit(const std::string& text) {
    pbx::XmlDocument doc;
    return PbxlinkVisitReusing(doc, text);
}

}  // namespace

// Walks the tree without recursion, parents before children. For <r><a/><b/></r> it counts r,
// enters a and counts it, finds no child, steps out to r, finds b as the next child, enters and
// counts it, steps out, finds nothing more and ends with 3.
size_t PbxlinkVisitReusing(pbx::XmlDocument& doc, const std::string& text) {
    doc.Load(text);
    size_t visited = 0;
    while (doc.FindElement()) {
        // The number of IntoElement calls not yet undone. It stops the climb at the element the
        // outer loop found, so the next FindElement goes on from the top level.
        size_t depth = 0;
        for (;;) {
            ++visited;
            if (doc.FindChildElement()) {
                doc.IntoElement();
                ++depth;
                continue;
            }
            bool descended = false;
            // Climbs until some ancestor has a further child. Stepping out leaves the position on
            // the element just finished, so FindChildElement yields its next sibling and not the
            // first child again.
            while (depth > 0) {
                doc.OutOfElement();
                --depth;
                if (doc.FindChildElement()) {
                    doc.IntoElement();
                    ++depth;
                    descended = true;
                    break;
                }
            }
            // Back at the top-level element with no child left: its tree is done.
            if (!descended) break;
        }
    }
    return visited;
}

namespace {

// pbxlink reads an attribute by its name and lists none, so its touch asks for each attribute the
// export writes, by name. Its interface hands out no element text either: the text is what lies
// between the element's tags by its record, with its references replaced by the reader's own
// replacement (read where it lies when it holds none), or a CDATA section's content, the two forms
// the export's texts take.
void PbxlinkTouchElement(pbx::XmlDocument& doc, Checksum& sum) {
    const int32_t index = doc.CurrentIndex();
    const std::string_view name = doc.ElementName(index);
    sum.Add(name);
    // Both the name and the value are added, as the peers' touches do. An element without listed
    // attributes adds just its own name.
    for (const std::string& attribute : HotelExportAttributes(name)) {
        sum.Add(attribute);
        sum.Add(doc.AttributeView(attribute));  // read where it lies, as the peers' values are
    }
}

// Called for an element in which no child element was found, so whatever lies between its tags is
// text.
void PbxlinkTouchText(const pbx::XmlDocument& doc, Checksum& sum, std::string& decoded) {
    const pbx::ElementRecord& record = doc.Element(doc.CurrentIndex());
    // No end tag means the element was written as an empty-element tag, like Minibar, and has no
    // content to read.
    if (record.EndTagLength() == 0) return;
    // The record's length covers both tags. For <Note>Call</Note> at 100 the start tag is 6 long,
    // the end tag 7 and the whole 17, so the content starts at 106 and is 17 - 6 - 7 = 4 long.
    const size_t start = static_cast<size_t>(record.Start) + record.StartTagLength();
    const size_t length = record.Length - record.StartTagLength() - record.EndTagLength();
    if (length == 0) return;
    const std::string_view content = std::string_view(doc.DocumentText()).substr(start, length);
    constexpr std::string_view kOpen = "<![CDATA[";
    // The 3 is the length of the closing "]]>". A content of 37 characters holds 37 - 9 - 3 = 25
    // of text. It is added undecoded, since references have no meaning inside CDATA. The section
    // is taken to be the element's whole content.
    if (content.substr(0, kOpen.size()) == kOpen && content.size() >= kOpen.size() + 3)
        sum.Add(content.substr(kOpen.size(), content.size() - kOpen.size() - 3));
    else
        sum.Add(pbx::DecodedView(content, decoded));
}

uint64_t PbxlinkTouch(const std::string& text) {
    pbx::XmlDocument doc;
    doc.Load(text);
    Checksum sum;
    std::string decoded;  // a text's references replaced, its room kept from text to text
    // The same walk as in PbxlinkVisitReusing, with a touch in place of the count.
    while (doc.FindElement()) {
        size_t depth = 0;
        for (;;) {
            PbxlinkTouchElement(doc, sum);
            if (doc.FindChildElement()) {
                doc.IntoElement();
                ++depth;
                continue;
            }
            // Has to come before the climb: OutOfElement changes the current element, from which
            // the text is taken.
            PbxlinkTouchText(doc, sum, decoded);
            bool descended = false;
            while (depth > 0) {
                doc.OutOfElement();
                --depth;
                if (doc.FindChildElement()) {
                    doc.IntoElement();
                    ++depth;
                    descended = true;
                    break;
                }
            }
            if (!descended) break;
        }
    }
    return sum.Value();
}

// --- RapidXML parses in place: the text is copied first, as every other reader copies it.

const char* RapidValue(rapidxml::xml_node<>* node, const char* name) {
    rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
    return attribute ? attribute->value() : "";
}

void RapidMessage(const std::string& text, MessageReads& reads) {
    // The parser writes terminators and replaced references into this buffer, and the nodes point
    // into it. It must be writable, end in a zero and outlive doc and any value read from it.
    std::string buffer(text);
    rapidxml::xml_document<> doc;
    doc.parse<0>(buffer.data());
    reads.count = 0;
    rapidxml::xml_node<>* msg = doc.first_node("Msg");
    if (!msg) return;
    reads.command = RapidValue(msg, "Command");
    reads.sequence = RapidValue(msg, "Sequence");
    for (rapidxml::xml_node<>* data = msg->first_node("Data"); data; data = data->next_sibling("Data"))
        reads.Data(RapidValue(data, "Field"), RapidValue(data, "Value"));
}

// Counts the node itself and, by recursion, the elements below it. Text and CDATA are child nodes
// too, hence the type check. The recursion goes as deep as the elements are nested.
size_t RapidCount(rapidxml::xml_node<>* node) {
    size_t n = 1;
    for (rapidxml::xml_node<>* child = node->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element) n += RapidCount(child);
    return n;
}

size_t RapidVisit(const std::string& text) {
    std::string buffer(text);
    rapidxml::xml_document<> doc;
    doc.parse<0>(buffer.data());
    size_t n = 0;
    for (rapidxml::xml_node<>* child = doc.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element) n += RapidCount(child);
    return n;
}

void RapidTouchNode(rapidxml::xml_node<>* node, Checksum& sum) {
    sum.Add(node->name(), node->name_size());
    for (rapidxml::xml_attribute<>* a = node->first_attribute(); a; a = a->next_attribute()) {
        sum.Add(a->name(), a->name_size());
        sum.Add(a->value(), a->value_size());
    }
    // Text is added for elements without child elements alone. That leaves out the line breaks and
    // indentation between children, which the parsers do not all report alike.
    bool leaf = true;
    for (rapidxml::xml_node<>* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element) {
            leaf = false;
            RapidTouchNode(child, sum);
        }
    }
    if (!leaf) return;
    // A leaf's content can be split over several data and CDATA nodes. They are joined first so
    // that the checksum gets one text, however the parser divided it.
    std::string text;
    for (rapidxml::xml_node<>* child = node->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata)
            text.append(child->value(), child->value_size());
    // Empty content adds nothing, in line with the early returns in PbxlinkTouchText.
    if (!text.empty()) sum.Add(text);
}

uint64_t RapidTouch(const std::string& text) {
    std::string buffer(text);
    rapidxml::xml_document<> doc;
    doc.parse<0>(buffer.data());
    Checksum sum;
    for (rapidxml::xml_node<>* child = doc.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element) RapidTouchNode(child, sum);
    return sum.Value();
}

// --- expat, a stream parser: the reads happen in the start-element handler. The messages are
// single-byte text; expat is told so, since it knows no Windows-1250 of its own.

const char* ExpatValue(const XML_Char** attributes, const char* name) {
    // Expat passes names and values in turn, ended by a null pointer: name, value, name, value,
    // null. Hence the step of 2 and the value at i + 1.
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return "";
}

// Runs for start tags at any depth and goes by the name alone. In the benchmark's message the Data
// elements lie directly under Msg, so this finds the same ones as the readers that go through
// Msg's children.
void XMLCALL ExpatMessageStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    MessageReads& reads = *static_cast<MessageReads*>(data);
    if (std::strcmp(name, "Msg") == 0) {
        reads.command = ExpatValue(attributes, "Command");
        reads.sequence = ExpatValue(attributes, "Sequence");
    } else if (std::strcmp(name, "Data") == 0) {
        reads.Data(ExpatValue(attributes, "Field"), ExpatValue(attributes, "Value"));
    }
}

void ExpatMessage(const std::string& text, MessageReads& reads) {
    // An encoding named here overrides the one in the XML declaration. ISO-8859-1 maps each byte
    // to the character of the same number, which expat hands out as UTF-8; AddLatin1AsUtf8 undoes
    // exactly that.
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    reads.count = 0;
    XML_SetUserData(parser, &reads);
    XML_SetStartElementHandler(parser, ExpatMessageStart);
    // The final 1 says that this is the last piece of the document; the whole text goes in with
    // one call.
    XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
    XML_ParserFree(parser);
}

void XMLCALL ExpatCountStart(void* data, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(data); }

size_t ExpatVisit(const std::string& text) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    size_t n = 0;
    XML_SetUserData(parser, &n);
    XML_SetStartElementHandler(parser, ExpatCountStart);
    XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
    XML_ParserFree(parser);
    return n;
}

// The touch as handlers: the names and attributes at the start, the text kept until the end tag
// tells whether the element had children.
struct ExpatTouchState {
    Checksum sum;
    // One entry for each open element, the innermost last. It is set once a child element starts
    // inside it.
    std::vector<bool> hadChild;
    std::string text;
};

void XMLCALL ExpatTouchStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    ExpatTouchState& state = *static_cast<ExpatTouchState*>(data);
    // The last entry is still the parent here, so it must be marked before the new element's own
    // entry is pushed. The root has no parent, hence the check for empty.
    if (!state.hadChild.empty()) state.hadChild.back() = true;
    state.hadChild.push_back(false);
    // Drops what was collected before this tag, such as the indentation in front of a child.
    state.text.clear();
    state.sum.AddLatin1AsUtf8(name, std::strlen(name));
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        state.sum.AddLatin1AsUtf8(attributes[i], std::strlen(attributes[i]));
        state.sum.AddLatin1AsUtf8(attributes[i + 1], std::strlen(attributes[i + 1]));
    }
}

void XMLCALL ExpatTouchEnd(void* data, const XML_Char*) {
    ExpatTouchState& state = *static_cast<ExpatTouchState*>(data);
    // Entries of inner elements are already popped, so the last one belongs to the element now
    // ending. Expat calls this handler for empty-element tags as well, which keeps pushes and pops
    // in balance.
    if (!state.hadChild.back() && !state.text.empty()) state.sum.AddLatin1AsUtf8(state.text.data(), state.text.size());
    state.hadChild.pop_back();
    // Keeps a finished element's text out of whatever follows. The whitespace after the last child
    // is collected again, but dropped at the parent's end, as the parent is marked as having a
    // child.
    state.text.clear();
}

// Expat may deliver one text in several pieces, for instance around a reference or a line break,
// and the pieces do not end in a zero. They are therefore appended by length and summed at the end
// tag.
void XMLCALL ExpatTouchText(void* data, const XML_Char* text, int length) {
    static_cast<ExpatTouchState*>(data)->text.append(text, static_cast<size_t>(length));
}

uint64_t ExpatTouch(const std::string& text) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    ExpatTouchState state;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, ExpatTouchStart, ExpatTouchEnd);
    XML_SetCharacterDataHandler(parser, ExpatTouchText);
    XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
    XML_ParserFree(parser);
    return state.sum.Value();
}

// --- libxml2, told like expat that the text is single-byte.

void LibxmlValue(xmlNodePtr node, const char* name, std::string& out) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
}

void LibxmlMessage(const std::string& text, MessageReads& reads) {
    // The encoding given here takes the place of the declared one, and XML_PARSE_NONET forbids
    // network access. A text that cannot be parsed gives a null document; msg is then null too and
    // the count stays 0.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "ISO-8859-1", XML_PARSE_NONET);
    reads.count = 0;
    xmlNodePtr msg = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (msg != nullptr && xmlStrcmp(msg->name, reinterpret_cast<const xmlChar*>("Msg")) == 0) {
        LibxmlValue(msg, "Command", reads.command);
        LibxmlValue(msg, "Sequence", reads.sequence);
        for (xmlNodePtr data = msg->children; data; data = data->next) {
            // The whitespace between the Data elements is kept in the tree as text nodes, so the
            // type is checked before the name.
            if (data->type != XML_ELEMENT_NODE || xmlStrcmp(data->name, reinterpret_cast<const xmlChar*>("Data")) != 0)
                continue;
            if (reads.count < reads.fields.size()) {
                LibxmlValue(data, "Field", reads.fields[reads.count]);
                LibxmlValue(data, "Value", reads.values[reads.count]);
            }
            ++reads.count;
        }
    }
    xmlFreeDoc(doc);
}

size_t LibxmlCount(xmlNodePtr node) {
    size_t n = 1;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) n += LibxmlCount(child);
    return n;
}

size_t LibxmlVisit(const std::string& text) {
    // XML_PARSE_HUGE lifts the parser's built-in size limits, for the sake of large exports; the
    // short messages are read without it.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "ISO-8859-1",
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    size_t n = 0;
    if (doc != nullptr)
        for (xmlNodePtr child = doc->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) n += LibxmlCount(child);
    xmlFreeDoc(doc);
    return n;
}

// Skips null, which libxml2 uses for a text that is not there.
void LibxmlAdd(const xmlChar* text, Checksum& sum) {
    if (text != nullptr)
        sum.AddLatin1AsUtf8(reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text)));
}

void LibxmlTouchNode(xmlNodePtr node, Checksum& sum) {
    LibxmlAdd(node->name, sum);
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        LibxmlAdd(a->name, sum);
        // The value as the tree holds it: one text node, its references replaced.
        if (a->children != nullptr && a->children->next == nullptr && a->children->type == XML_TEXT_NODE) {
            LibxmlAdd(a->children->content, sum);
        } else {
            // Reached when the value is empty or made up of several nodes. The function builds a
            // new string, which is freed here; the direct read above spares that allocation in the
            // common case.
            xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
            LibxmlAdd(value, sum);
            xmlFree(value);
        }
    }
    // The same leaf rule as in RapidTouchNode: child elements first, then text if there were none.
    bool leaf = true;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            leaf = false;
            LibxmlTouchNode(child, sum);
        }
    }
    if (!leaf) return;
    std::string text;
    // Text and CDATA arrive as separate nodes and are joined, so the checksum gets one text as
    // with the other readers.
    for (xmlNodePtr child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
    if (!text.empty()) sum.AddLatin1AsUtf8(text.data(), text.size());
}

uint64_t LibxmlTouch(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "ISO-8859-1",
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    Checksum sum;
    if (doc != nullptr)
        for (xmlNodePtr child = doc->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) LibxmlTouchNode(child, sum);
    // The nodes and their strings go with the document. The checksum holds no pointers into it as
    // used here, so its value can be read afterwards.
    xmlFreeDoc(doc);
    return sum.Value();
}

}  // namespace

// pbxlink, then pugixml and tinyxml2 built here (where they could be), RapidXML, expat and libxml2,
// then pugixml and tinyxml2 as Debian's shared libraries (the only ones where none is built here).
const std::vector<Reader>& Readers() {
    // The list is put together on the first call and then shared, so the returned reference stays
    // good for the whole run.
    static const std::vector<Reader> readers = [] {
        const std::string flags = "with " PBXBENCH_BUILD_FLAGS;
        // Static because the Reader entries are given the c_str() pointer, which must outlive this
        // lambda. The flags string can be a plain local, as its text is copied into these two.
        static const std::string ours = "built here " + flags;
        static const std::string rapid = "RapidXML " PBXBENCH_RAPIDXML_VERSION " (header only) compiled here " + flags;
        std::vector<Reader> list = {{"pbxlink", ours.c_str(), PbxlinkMessage, PbxlinkVisit, PbxlinkTouch}};
        const std::vector<Reader> here = DomReadersBuiltHere();
        const std::vector<Reader> debian = DomReadersDebian();
        // With peers built here they come first and Debian's follow at the end: 1 + 2 + 3 + 2 = 8
        // readers. Without them Debian's take this place, 1 + 2 + 3 = 6, and the check further
        // down keeps them from being listed twice.
        for (const Reader& reader : here.empty() ? debian : here) list.push_back(reader);
        list.push_back({"rapidxml", rapid.c_str(), RapidMessage, RapidVisit, RapidTouch});
        list.push_back({"expat", "Debian's shared library libexpat.so.1 " PBXBENCH_EXPAT_VERSION, ExpatMessage,
                        ExpatVisit, ExpatTouch});
        list.push_back({"libxml2", "Debian's shared library libxml2.so.2 " PBXBENCH_LIBXML2_VERSION, LibxmlMessage,
                        LibxmlVisit, LibxmlTouch});
        if (!here.empty())
            for (const Reader& reader : debian) list.push_back(reader);
        return list;
    }();
    return readers;
}

}  // namespace pbxbench

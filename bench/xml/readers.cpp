// Each parser's message reads and element visit, written the way each is meant to be used: a new
// document per message, parsing from memory, the values copied out as texts.
#include "readers.h"

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tinyxml2.h>

#include <cstring>
#include <pugixml.hpp>
#include <rapidxml.hpp>

#include "xml/document.h"

namespace pbxbench {

void MessageReads::Data(const char* field, const char* value) {
    if (count < fields.size()) {
        fields[count] = field;
        values[count] = value;
    }
    ++count;
}

bool MessageReads::operator==(const MessageReads& other) const {
    if (command != other.command || sequence != other.sequence || count != other.count) return false;
    for (size_t i = 0; i < count && i < fields.size(); ++i)
        if (fields[i] != other.fields[i] || values[i] != other.values[i]) return false;
    return true;
}

namespace {

// --- pbxlink: the driver's own calls, names compared without regard to case as the driver sets it.

void PbxlinkMessage(const std::string& text, MessageReads& reads) {
    pbx::XmlDocument doc;
    doc.Load(text);
    doc.SetFlags(doc.Flags() | pbx::kNamesIgnoreCase);
    reads.count = 0;
    if (!doc.FindElement("Msg")) return;
    reads.command = doc.GetAttribute("Command");
    reads.sequence = doc.GetAttribute("Sequence");
    while (doc.FindChildElement("Data")) {
        doc.IntoElement();
        if (reads.count < reads.fields.size()) {
            reads.fields[reads.count] = doc.GetAttribute("Field");
            reads.values[reads.count] = doc.GetAttribute("Value");
        }
        ++reads.count;
        doc.OutOfElement();
    }
}

size_t PbxlinkVisit(const std::string& text) {
    pbx::XmlDocument doc;
    return PbxlinkVisitReusing(doc, text);
}

}  // namespace

size_t PbxlinkVisitReusing(pbx::XmlDocument& doc, const std::string& text) {
    doc.Load(text);
    size_t visited = 0;
    while (doc.FindElement()) {
        size_t depth = 0;
        for (;;) {
            ++visited;
            if (doc.FindChildElement()) {
                doc.IntoElement();
                ++depth;
                continue;
            }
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
    return visited;
}

namespace {

// --- pugixml

void PugiMessage(const std::string& text, MessageReads& reads) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    reads.count = 0;
    const pugi::xml_node msg = doc.child("Msg");
    if (!msg) return;
    reads.command = msg.attribute("Command").value();
    reads.sequence = msg.attribute("Sequence").value();
    for (pugi::xml_node data = msg.child("Data"); data; data = data.next_sibling("Data"))
        reads.Data(data.attribute("Field").value(), data.attribute("Value").value());
}

size_t PugiCount(const pugi::xml_node& node) {
    size_t n = 1;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) n += PugiCount(child);
    return n;
}

size_t PugiVisit(const std::string& text) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    size_t n = 0;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) n += PugiCount(child);
    return n;
}

// --- RapidXML parses in place: the text is copied first, as every other reader copies it.

const char* RapidValue(rapidxml::xml_node<>* node, const char* name) {
    rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
    return attribute ? attribute->value() : "";
}

void RapidMessage(const std::string& text, MessageReads& reads) {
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

// --- tinyxml2

const char* TinyValue(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value ? value : "";
}

void TinyMessage(const std::string& text, MessageReads& reads) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    reads.count = 0;
    const tinyxml2::XMLElement* msg = doc.FirstChildElement("Msg");
    if (!msg) return;
    reads.command = TinyValue(msg, "Command");
    reads.sequence = TinyValue(msg, "Sequence");
    for (const tinyxml2::XMLElement* data = msg->FirstChildElement("Data"); data; data = data->NextSiblingElement("Data"))
        reads.Data(TinyValue(data, "Field"), TinyValue(data, "Value"));
}

size_t TinyCount(const tinyxml2::XMLElement* element) {
    size_t n = 1;
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        n += TinyCount(child);
    return n;
}

size_t TinyVisit(const std::string& text) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    size_t n = 0;
    for (const tinyxml2::XMLElement* child = doc.FirstChildElement(); child; child = child->NextSiblingElement())
        n += TinyCount(child);
    return n;
}

// --- expat, a stream parser: the reads happen in the start-element handler. The messages are
// single-byte text; expat is told so, since it knows no Windows-1250 of its own.

const char* ExpatValue(const XML_Char** attributes, const char* name) {
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return "";
}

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
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    reads.count = 0;
    XML_SetUserData(parser, &reads);
    XML_SetStartElementHandler(parser, ExpatMessageStart);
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

// --- libxml2, told like expat that the text is single-byte.

void LibxmlValue(xmlNodePtr node, const char* name, std::string& out) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
}

void LibxmlMessage(const std::string& text, MessageReads& reads) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "ISO-8859-1", XML_PARSE_NONET);
    reads.count = 0;
    xmlNodePtr msg = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (msg != nullptr && xmlStrcmp(msg->name, reinterpret_cast<const xmlChar*>("Msg")) == 0) {
        LibxmlValue(msg, "Command", reads.command);
        LibxmlValue(msg, "Sequence", reads.sequence);
        for (xmlNodePtr data = msg->children; data; data = data->next) {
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
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "ISO-8859-1",
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    size_t n = 0;
    if (doc != nullptr)
        for (xmlNodePtr child = doc->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) n += LibxmlCount(child);
    xmlFreeDoc(doc);
    return n;
}

}  // namespace

const std::vector<Reader>& Readers() {
    static const std::vector<Reader> readers = {
        {"pbxlink", PbxlinkMessage, PbxlinkVisit}, {"pugixml", PugiMessage, PugiVisit},
        {"rapidxml", RapidMessage, RapidVisit},    {"tinyxml2", TinyMessage, TinyVisit},
        {"expat", ExpatMessage, ExpatVisit},       {"libxml2", LibxmlMessage, LibxmlVisit},
    };
    return readers;
}

}  // namespace pbxbench

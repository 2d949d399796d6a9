// SPDX-License-Identifier: MIT
// Message text, framing, the reading of the driver's lines and the rules by which the exchange
// judges the driver's answers.
#include "exchange/wire.h"

#include <expat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cp1250.h"

namespace pbxsim {
namespace {

// Folds only A to Z, so the result does not depend on the process locale. Bytes from 0x80 up must
// match exactly, since a folded Windows-1250 letter would need the code page's own table.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The attributes of one tag's inside, e.g. ` Field="a" Value="b"/`.
std::vector<std::pair<std::string, std::string>> Attributes(std::string_view tag) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        size_t nameStart = i;
        while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '/' && tag[i] != '>') ++i;
        std::string name(tag.substr(nameStart, i - nameStart));
        // A name without '=' gives no attribute. The extra step matters: the name loop stops in
        // front of '/' without consuming it, so without the step the slash at the end of an
        // empty-element tag would hold the outer loop in place for good.
        if (i >= tag.size() || tag[i] != '=') {
            ++i;
            continue;
        }
        ++i;
        // An unquoted value is dropped. For Sequence=5 the scan goes on at the 5, reads it as a
        // name without '=' and discards it, so the attribute counts as absent.
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        char quote = tag[i++];
        size_t valueStart = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        // When the closing quote is missing, the loop above ends with the tag and the value is all
        // that was left of it. The value is unescaped here, so callers compare and store plain
        // text.
        out.emplace_back(name, XmlUnescape(tag.substr(valueStart, i - valueStart)));
        ++i;
    }
    return out;
}

// The first match wins when a name is given twice. An attribute present with an empty value gives
// an empty string, an absent one gives nothing. The letter case is ignored here, whereas OnStart
// compares attribute names exactly.
std::optional<std::string> Attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                                     std::string_view name) {
    for (const auto& [n, v] : attrs)
        if (EqualsNoCaseAscii(n, name)) return v;
    return std::nullopt;
}

// The exact length and the digits together keep signs and blanks out, which is why ValidCallTime
// can pass the pieces to atoi without checking for errors.
bool StrictDigits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// YYYY-MM-DD and HH:MM:SS as the exchange writes them, on the Gregorian calendar.
bool ValidCallTime(std::string_view date, std::string_view time) {
    // The length is tested first, so the fixed positions and the substr calls after it stay inside
    // the text. A missing date is empty and fails here.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !StrictDigits(date.substr(0, 4), 4) ||
        !StrictDigits(date.substr(5, 2), 2) || !StrictDigits(date.substr(8, 2), 2))
        return false;
    int y = std::atoi(std::string(date.substr(0, 4)).c_str());
    int m = std::atoi(std::string(date.substr(5, 2)).c_str());
    int d = std::atoi(std::string(date.substr(8, 2)).c_str());
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup below, because month 0 or 13 would index outside days.
    if (m < 1 || m > 12) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February 2024 gives 28 + 1 = 29 days. 1900 divides by 100 but not by 400, so it keeps 28.
    int limit = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d < 1 || d > limit) return false;
    if (time.empty()) return true;  // a missing time is midnight
    if (time.size() != 8 || time[2] != ':' || time[5] != ':' || !StrictDigits(time.substr(0, 2), 2) ||
        !StrictDigits(time.substr(3, 2), 2) || !StrictDigits(time.substr(6, 2), 2))
        return false;
    int h = std::atoi(std::string(time.substr(0, 2)).c_str());
    int mi = std::atoi(std::string(time.substr(3, 2)).c_str());
    int s = std::atoi(std::string(time.substr(6, 2)).c_str());
    // Only upper bounds are needed, since StrictDigits lets no minus sign through. 23:59:59
    // passes, while 24:00:00 and a leap second 23:59:60 do not.
    return h < 24 && mi < 60 && s < 60;
}

// The code page's table for the parser, built from the conversion every tool uses; the bytes the
// code page leaves undefined are invalid, so the parser refuses them rather than reading U+FFFD.
const std::array<int, 256>& Cp1250Map() {
    static const std::array<int, 256> map = [] {
        std::array<int, 256> m{};
        for (int b = 0; b < 256; ++b) {
            std::string u = pbxtools::Cp1250ToUtf8(std::string(1, static_cast<char>(b)));
            const auto* p = reinterpret_cast<const unsigned char*>(u.data());
            // Rebuilds the code point from the one to three UTF-8 bytes of the conversion. Byte
            // 0x8A becomes C5 A0, and 5 << 6 | 0x20 is 0x160. A result of some other length keeps
            // -1, which expat takes as an invalid byte.
            int cp = -1;
            if (u.size() == 1)
                cp = p[0];
            else if (u.size() == 2)
                cp = (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
            else if (u.size() == 3)
                cp = (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            m[b] = cp == 0xFFFD ? -1 : cp;
        }
        return m;
    }();
    return map;
}

// Expat calls this for an encoding it does not have built in. It reads the code page as one byte
// per character. No map entry is below -1, the mark of a multi-byte sequence, so no convert
// function is needed, and with no data allocated there is nothing to release.
int XMLCALL Cp1250Encoding(void*, const XML_Char*, XML_Encoding* info) {
    const auto& map = Cp1250Map();
    for (int b = 0; b < 256; ++b) info->map[b] = map[b];
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// What the parser hands over, checked against the shape of the driver's messages.
struct StrictRead {
    XML_Parser parser = nullptr;
    Message message;
    std::string error;
    int depth = 0;

    // The first failure is kept: expat may still deliver a callback or two after being stopped,
    // and a later complaint must not replace the real cause. Expat counts columns from 0, hence
    // the + 1. Stopping with XML_FALSE cannot be resumed and makes XML_Parse report an error.
    void Fail(const std::string& why) {
        if (!error.empty()) return;
        error = why + " at column " + std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
        XML_StopParser(parser, XML_FALSE);
    }
    // Attribute text back to the wire's code page.
    std::optional<std::string> Value(const XML_Char* utf8) {
        // Expat hands over UTF-8 whatever the input encoding was. A character reference can name a
        // character outside the code page, for example one in Chinese script, and that is how the
        // conversion can fail although the line itself was Windows-1250.
        auto v = pbxtools::Utf8ToCp1250(utf8);
        if (!v) Fail(std::string("a character Windows-1250 cannot hold in '") + utf8 + "'");
        return v;
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& r = *static_cast<StrictRead*>(data);
    // The value before the increment is this element's own level: 0 for the root, 1 for its
    // children. OnEnd takes the level back, so sibling Data elements each see 1.
    const int depth = r.depth++;
    if (depth == 0) {
        if (std::strcmp(name, "Msg") != 0) return r.Fail(std::string("the root element is <") + name + ">, not <Msg>");
        // The attributes come as name, value, name, value, ended by a null name. Attributes of Msg
        // other than these two are ignored, and a missing Command leaves the command empty without
        // an error.
        for (const XML_Char** a = attrs; a[0]; a += 2) {
            auto v = r.Value(a[1]);
            if (!v) return;
            if (std::strcmp(a[0], "Command") == 0)
                r.message.command = *v;
            else if (std::strcmp(a[0], "Sequence") == 0) {
                char* end = nullptr;
                r.message.sequence = std::strtoll(v->c_str(), &end, 10);
                // The whole value must be the number. For 12a the sequence holds 12 but
                // hasSequence stays false, so callers have to test the flag before using the
                // number.
                r.message.hasSequence = !v->empty() && *end == '\0';
            }
        }
        return;
    }
    if (depth > 1) return r.Fail(std::string("an element <") + name + "> inside <Data>");
    if (std::strcmp(name, "Data") != 0) return r.Fail(std::string("an element <") + name + "> inside <Msg>");
    std::optional<std::string> field, value;
    for (const XML_Char** a = attrs; a[0]; a += 2) {
        if (std::strcmp(a[0], "Field") == 0)
            field = r.Value(a[1]);
        else if (std::strcmp(a[0], "Value") == 0)
            value = r.Value(a[1]);
        if (!r.error.empty()) return;
    }
    // Both attributes are required but may be empty. When both are missing, the message names
    // Field.
    if (!field || !value) return r.Fail(std::string("<Data> without ") + (field ? "Value" : "Field"));
    r.message.fields.emplace_back(*field, *value);
}

void XMLCALL OnEnd(void* data, const XML_Char*) { static_cast<StrictRead*>(data)->depth--; }

// The text arrives in pieces without a terminating zero, so only len bounds it. White space
// between the elements is accepted, anything else ends the parse.
void XMLCALL OnText(void* data, const XML_Char* s, int len) {
    auto& r = *static_cast<StrictRead*>(data);
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return r.Fail("text inside <Msg>");
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<StrictRead*>(data)->Fail("a document type declaration");
}

}  // namespace

std::optional<Message> ParseMessage(std::string_view text, std::string& error) {
    StrictRead r;
    // The encoding given here takes precedence over one declared in the text. Expat has no
    // windows-1250 of its own, so the handler set below has to be in place before the parse
    // starts.
    r.parser = XML_ParserCreate("windows-1250");
    if (!r.parser) {
        error = "out of memory for the XML parser";
        return std::nullopt;
    }
    XML_SetUnknownEncodingHandler(r.parser, &Cp1250Encoding, nullptr);
    // The callbacks cast this pointer back to StrictRead. The object lives on this stack frame,
    // which is enough because the parser is freed before the function returns.
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(r.parser, &OnText);
    XML_SetStartDoctypeDeclHandler(r.parser, &OnDoctype);
    // The line is passed whole and marked as final, so an element left open at its end is an error
    // and not a request for more input.
    const bool parsed = XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // When a callback stopped the parse, its reason is already in r.error and says more than
    // expat's own code for an aborted parse. The code and the column must be read before the
    // parser is freed.
    if (!parsed && r.error.empty())
        r.error = std::string("XML parser: ") + XML_ErrorString(XML_GetErrorCode(r.parser)) + " at column " +
                  std::to_string(XML_GetCurrentColumnNumber(r.parser) + 1);
    XML_ParserFree(r.parser);
    if (!r.error.empty()) {
        error = r.error;
        return std::nullopt;
    }
    return std::move(r.message);
}

std::optional<std::string> Message::Field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

std::string ComposeMessage(std::string_view command, int64_t sequence, const Fields& fields) {
    std::string text = "<Msg Command=\"" + XmlEscape(command) + "\" Sequence=\"" + std::to_string(sequence) + "\">";
    for (const auto& [field, value] : fields)
        text += "<Data Field=\"" + XmlEscape(field) + "\" Value=\"" + XmlEscape(value) + "\"/>";
    return text + "</Msg>";
}

// The sequence is that of the message being answered, not a number of the exchange's own.
// ErrorCode and ErrorMsg are written even when they are empty.
std::string ComposeAcknowledgment(int64_t sequence, bool success, std::string_view errorCode,
                                  std::string_view errorMessage) {
    return ComposeMessage("Acknowledgment", sequence,
                          {{"Success", success ? "TRUE" : "FALSE"},
                           {"ErrorCode", std::string(errorCode)},
                           {"ErrorMsg", std::string(errorMessage)}});
}

std::optional<Message> ReadRawMessage(std::string_view text, std::string& error) {
    size_t open = text.find("<Msg");
    if (open == std::string_view::npos) {
        error = "no Msg element";
        return std::nullopt;
    }
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) {
        error = "Msg tag not closed";
        return std::nullopt;
    }
    Message m;
    auto attrs = Attributes(text.substr(open + 4, close - open - 4));
    // A missing Command becomes an empty string instead of a failure. Only a text without a Msg
    // tag, or with one that has no '>', gives nothing.
    m.command = Attribute(attrs, "Command").value_or("");
    if (auto seq = Attribute(attrs, "Sequence")) {
        char* end = nullptr;
        m.sequence = std::strtoll(seq->c_str(), &end, 10);
        // For an empty value strtoll leaves end at the start, where the character is already the
        // terminating zero. The first test keeps that from counting as a sequence.
        m.hasSequence = end != seq->c_str() && *end == '\0';
    }
    // Without a closing tag the body runs to the end of the text, so the Data tags of a cut
    // message are still read.
    size_t end = text.find("</Msg>", close);
    std::string_view body = text.substr(close + 1,
                                        end == std::string_view::npos ? std::string_view::npos : end - close - 1);
    for (size_t pos = body.find("<Data"); pos != std::string_view::npos; pos = body.find("<Data", pos + 1)) {
        size_t tagEnd = body.find('>', pos);
        if (tagEnd == std::string_view::npos) break;
        auto data = Attributes(body.substr(pos + 5, tagEnd - pos - 5));
        // An absent attribute is stored as an empty string, so the field keeps its place in the
        // list. ParseMessage refuses such an element.
        m.fields.emplace_back(Attribute(data, "Field").value_or(""), Attribute(data, "Value").value_or(""));
    }
    return m;
}

std::string Frame(const std::vector<std::string>& texts, unsigned counter) {
    // The counter's last two decimal digits: 137 gives '3' and '7'. They start again after 99. The
    // array has no terminating zero, so its length is given when the string is made.
    char header[3] = {kStx, static_cast<char>('0' + counter / 10 % 10), static_cast<char>('0' + counter % 10)};
    std::string frame(header, 3);
    for (const auto& t : texts) frame += t + "\r\n";
    frame += kEtx;
    return frame;
}

std::optional<std::string> LineSplitter::Next() {
    // An unfinished line stays buffered until a later Feed completes it. One Feed may bring
    // several lines, so callers repeat until nothing is returned. An empty line comes back as an
    // empty string, which is not the same as nothing.
    size_t lf = pending_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, lf);
    pending_.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Expectation ExpectedAnswer(const Message& sent) {
    static const char* statusCommands[] = {"RoomStatus", "WakeUpStatus", "GuestTextMessageDeliviered",
                                           "GuestTextMessageDeleted", "GuestBillRequest"};
    for (const char* c : statusCommands)
        if (EqualsNoCaseAscii(sent.command, c)) return Expectation::Positive;
    if (!EqualsNoCaseAscii(sent.command, "PostCharge")) return Expectation::Refused;
    // A charge is taken when it names a room, carries something to charge and a valid date.
    auto value = [&](const char* name) { return sent.Field(name).value_or(""); };
    // Each test from here on is a ground for refusal, and an absent field reads as an empty
    // string. A charge with Duration 0, Impulses 3 and no Charge has something to post. With all
    // three zero or absent it is refused, however valid its date.
    if (value("CallingNumber").empty()) return Expectation::Refused;
    bool nothing = std::atoi(value("Duration").c_str()) == 0 && std::atoi(value("Impulses").c_str()) == 0 &&
                   std::strtod(value("Charge").c_str(), nullptr) == 0.0;
    if (nothing) return Expectation::Refused;
    if (!ValidCallTime(value("Date"), value("Time"))) return Expectation::Refused;
    return Expectation::Positive;
}

// Has to be asked before ExpectedAnswer, which would class an Acknowledgment as Refused like other
// commands it does not list.
bool CallsForAnswer(const Message& sent) { return !EqualsNoCaseAscii(sent.command, "Acknowledgment"); }

}  // namespace pbxsim

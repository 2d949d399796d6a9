// SPDX-License-Identifier: MIT
// The benchmark's documents; see documents.h.
#include "documents.h"

#include <random>

namespace pbxbench {

const std::string& PostChargeMessage() {
    // Built once, on the first call, and kept for the whole run, so the returned reference stays
    // good. The text is pure ASCII: readers that hand out UTF-8 and readers that hand out the raw
    // bytes give equal strings for it.
    static const std::string message =
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
        "<Msg Command=\"PostCharge\" Sequence=\"12345\">\r\n"
        "  <Data Field=\"CallingNumber\" Value=\"204\"/>\r\n"
        "  <Data Field=\"CalledNumber\" Value=\"00385912345678\"/>\r\n"
        "  <Data Field=\"Duration\" Value=\"00:03:25\"/>\r\n"
        "  <Data Field=\"Charge\" Value=\"12,50\"/>\r\n"
        "  <Data Field=\"Impulses\" Value=\"25\"/>\r\n"
        "  <Data Field=\"Date\" Value=\"20240131\"/>\r\n"
        "  <Data Field=\"Time\" Value=\"09:05:07\"/>\r\n"
        "</Msg>\r\n";
    return message;
}

// Whole rooms are appended until the text has reached the wanted size, so the result runs past it
// by part of a room and the closing tag. A size smaller than the two opening lines gives an Export
// without rooms.
std::string HotelExport(size_t bytes) {
    // The bytes above 0x7F are single Windows-1250 letters, as the XML declaration written below
    // promises. The export is therefore not valid UTF-8, and a parser has to be told or has to
    // read the encoding.
    static const char* const kFirst[] = {"Ana",
                                         "Ivo",
                                         "Marija",
                                         "Luka",
                                         "\x8A"
                                         "ime",
                                         "Petra",
                                         "Josip",
                                         "Ivana"};
    static const char* const kLast[] = {"Horvat",
                                        "Kova\xE8"
                                        "i\xE6",
                                        "Babi\xE6",
                                        "Mari\xE6",
                                        "Novak",
                                        "Juri\xE6"};
    static const char* const kLanguage[] = {"HR", "EN", "DE", "IT", "SL"};
    // These go into the text as they stand, so markup characters must already be escaped here, as
    // in "&amp;".
    static const char* const kNotes[] = {"Outgoing call to the mobile network", "Local call &amp; fax line",
                                         "International call, roaming surcharge", "Call to reception",
                                         "Wake-up call confirmed by the guest"};
    // The fixed seed makes the text repeatable. Each random choice below draws from this one
    // generator, so adding, dropping or moving a draw changes everything generated after it.
    std::mt19937 random(1250);
    auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
    // Digits are drawn one by one and leading zeros stay, so number(2) gives "00" to "99": fixed
    // in width, but not held to the range of a day or a minute.
    auto number = [&](int digits) {
        std::string n;
        for (int i = 0; i < digits; ++i) n += static_cast<char>('0' + random() % 10);
        return n;
    };

    std::string text;
    // The extra 4096 bytes take the last room's overshoot. Even a room with seven calls needs
    // less, so the string does not have to move while it grows.
    text.reserve(bytes + 4096);
    text += "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n";
    text += "<Export Site=\"Hotel Adriatic\" Created=\"2024-01-31T09:05:07\" Version=\"3\">\r\n";
    int room = 100;
    int sequence = 1;
    while (text.size() < bytes) {
        // Raised before use, so the first room is 101: floor 101 / 100 = 1, and 101 % 3 = 2 makes
        // it a double. Room 102 divides by 3 and is a single.
        ++room;
        text += "  <Room Number=\"" + std::to_string(room) + "\" Floor=\"" + std::to_string(room / 100) + "\" Type=\"" +
                (room % 3 ? "double" : "single") + "\" Status=\"occupied\">\r\n";
        text += "    <Guest Id=\"" + number(5) + "\" FirstName=\"" + pick(kFirst) + "\" LastName=\"" + pick(kLast) +
                "\" Language=\"" + pick(kLanguage) + "\" Arrival=\"202401" + number(2) + "\" Departure=\"202402" +
                number(2) + "\"/>\r\n";
        text += "    <Calls>\r\n";
        // Gives 2 to 7 calls. Their sequence number runs on from room to room, so it is unique in
        // the export.
        const int calls = 2 + static_cast<int>(random() % 6);
        for (int c = 0; c < calls; ++c) {
            text += "      <Call Sequence=\"" + std::to_string(sequence++) + "\" Date=\"202401" + number(2) +
                    "\" Time=\"" + number(2) + ":" + number(2) + ":" + number(2) + "\" Duration=\"00:" + number(2) +
                    ":" + number(2) + "\" Charge=\"" + number(2) + "," + number(2) + "\" Impulses=\"" + number(2) +
                    "\">\r\n";
            text += "        <Number>00385" + number(9) + "</Number>\r\n";
            text += "        <Note>" + std::string(pick(kNotes)) + "</Note>\r\n";
            text += "      </Call>\r\n";
        }
        text += "    </Calls>\r\n";
        if (random() % 4 == 0) text += "    <!-- housekeeping: towels, minibar -->\r\n";
        if (random() % 3 == 0)
            text += "    <Message Id=\"" + number(3) +
                    "\" Delivered=\"true\"><![CDATA[Please call reception <9>]]></Message>\r\n";
        text += "    <Minibar Water=\"" + number(1) + "\" Juice=\"" + number(1) + "\" Snack=\"" + number(1) +
                "\"/>\r\n";
        text += "  </Room>\r\n";
    }
    text += "</Export>\r\n";
    return text;
}

// The lists must be kept in step with what HotelExport writes. Names without attributes, such as
// Calls, Number and Note, get the empty list, so a caller's loop simply does nothing. The
// references stay good for the whole run.
const std::vector<std::string>& HotelExportAttributes(std::string_view element) {
    static const std::vector<std::string> kNone;
    static const std::vector<std::string> kExport = {"Site", "Created", "Version"};
    static const std::vector<std::string> kRoom = {"Number", "Floor", "Type", "Status"};
    static const std::vector<std::string> kGuest = {"Id", "FirstName", "LastName", "Language", "Arrival", "Departure"};
    static const std::vector<std::string> kCall = {"Sequence", "Date", "Time", "Duration", "Charge", "Impulses"};
    static const std::vector<std::string> kMessage = {"Id", "Delivered"};
    static const std::vector<std::string> kMinibar = {"Water", "Juice", "Snack"};
    // Told apart by length and first letters, as cheaply as the export's few names allow.
    switch (element.size()) {
        case 4: return element == "Room" ? kRoom : element == "Call" ? kCall : kNone;
        case 5: return element == "Guest" ? kGuest : kNone;
        case 6: return element == "Export" ? kExport : kNone;
        case 7: return element == "Message" ? kMessage : element == "Minibar" ? kMinibar : kNone;
        default: return kNone;
    }
}

// These get external linkage from the extern declarations in the header; a const at namespace
// scope would otherwise be local to its source file. The two stray names differ in their first
// letter alone, so documents made with either have the same length.
const char* const kCollidingOpenName = "x8e2a702bd39e1926";
const char* const kCollidingStrayName = "xffba0c9d72355d21";
const char* const kDistinctStrayName = "yffba0c9d72355d21";

// With 2 elements named a and stray name b the text is <r><a><a></b></b></a></a></r>. All the
// elements are still open while the stray tags are read, so a parser that walks the open ones for
// each stray tag takes elements * elements steps: 1000 of them cost a million.
std::string StrayEndTags(size_t elements, const std::string& openName, const std::string& strayName) {
    std::string text = "<r>";
    for (size_t i = 0; i < elements; ++i) text += "<" + openName + ">";
    for (size_t i = 0; i < elements; ++i) text += "</" + strayName + ">";
    for (size_t i = 0; i < elements; ++i) text += "</" + openName + ">";
    return text + "</r>";
}

}  // namespace pbxbench

// SPDX-License-Identifier: MIT
// What a serial device kept of the settings the line set: the comparison of the settings read
// back with those asked for, and the warning that names each one the device did not take.
#include <cstdio>

#include "host/line.h"
#include "host/diagnostics.h"

namespace pbxhost {
namespace {

// The result is a plain word rather than the enum's number, so the texts built from it can print
// it as it stands. None leaves the switch and shares the final return with a value outside the
// enum, so the function has an answer for every input.
std::string FlowName(LineAddress::Flow flow) {
    switch (flow) {
        case LineAddress::Flow::RtsCts: return "rtscts";
        case LineAddress::Flow::XonXoff: return "xonxoff";
        case LineAddress::Flow::None: break;
    }
    return "none";
}

// Only N, E and O have names; another letter stays visible, so M gives "another (M)".
std::string ParityName(const std::string& letter) {
    if (letter == "N") return "none";
    if (letter == "E") return "even";
    if (letter == "O") return "odd";
    return "another (" + letter + ")";
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

// A speed the host has no name for reads back as 0.
std::string SpeedText(const std::string& baud) { return baud == "0" ? "an unsupported speed" : baud; }

}  // namespace

// The order of the checks is fixed, so equal differences always give the same list and the same
// text, which SettingsCheck::Judge relies on to recognise a repeat. An empty list means the five
// settings compared all match.
std::vector<SettingKept> SettingsNotTaken(const LineAddress& asked, const LineAddress& kept) {
    using What = SettingKept::What;
    std::vector<SettingKept> out;
    if (kept.baud != asked.baud) out.push_back({What::Speed, std::to_string(asked.baud), std::to_string(kept.baud)});
    if (kept.dataBits != asked.dataBits)
        out.push_back({What::DataBits, std::to_string(asked.dataBits), std::to_string(kept.dataBits)});
    // The letter is wrapped in a string because std::to_string would turn the char into its
    // number: 'E' would become "69".
    if (kept.parity != asked.parity)
        out.push_back({What::Parity, std::string(1, asked.parity), std::string(1, kept.parity)});
    if (kept.stopBits != asked.stopBits)
        out.push_back({What::StopBits, std::to_string(asked.stopBits), std::to_string(kept.stopBits)});
    if (kept.flow != asked.flow) out.push_back({What::Flow, FlowName(asked.flow), FlowName(kept.flow)});
    return out;
}

// Asked 9600 and E, kept 0 and N, this gives "speed an unsupported speed instead of 9600, parity
// none instead of even". Flow control needs no translation here, since SettingsNotTaken stored it
// as a word already.
std::string DescribeSettingsKept(const std::vector<SettingKept>& kept) {
    using What = SettingKept::What;
    std::vector<std::string> parts;
    for (const auto& k : kept) {
        switch (k.what) {
            case What::Speed: parts.push_back("speed " + SpeedText(k.kept) + " instead of " + k.asked); break;
            case What::DataBits: parts.push_back(k.kept + " data bits instead of " + k.asked); break;
            case What::Parity:
                parts.push_back("parity " + ParityName(k.kept) + " instead of " + ParityName(k.asked));
                break;
            case What::StopBits: parts.push_back(k.kept + " stop bit(s) instead of " + k.asked); break;
            case What::Flow: parts.push_back("flow control " + k.kept + " instead of " + k.asked); break;
        }
    }
    return Join(parts);
}

// The same differences in the operator's language, with the values as stored: a kept speed of 0 is
// shown as 0 and parity as its letter, "paritet N umjesto E".
std::string DescribeSettingsKeptForOperator(const std::vector<SettingKept>& kept) {
    using What = SettingKept::What;
    std::vector<std::string> parts;
    for (const auto& k : kept) {
        switch (k.what) {
            case What::Speed: parts.push_back("brzina " + k.kept + " umjesto " + k.asked); break;
            case What::DataBits: parts.push_back("bitova podataka " + k.kept + " umjesto " + k.asked); break;
            case What::Parity: parts.push_back("paritet " + k.kept + " umjesto " + k.asked); break;
            case What::StopBits: parts.push_back("stop bitova " + k.kept + " umjesto " + k.asked); break;
            case What::Flow: parts.push_back("kontrola toka " + k.kept + " umjesto " + k.asked); break;
        }
    }
    return Join(parts);
}

// Speaks once for each change in what the device kept: the description of the last judgement
// serves as the key, so a repeated identical result stays silent.
void SettingsCheck::Judge(const LineAddress& asked, const LineAddress& kept) {
    const auto differences = SettingsNotTaken(asked, kept);
    const std::string said = DescribeSettingsKept(differences);
    // A device that takes everything after all starts the record afresh.
    if (said == lastSaid_) return;
    // Stored before the empty check on purpose: a full match records the empty text, and the same
    // refusal later is then reported again.
    lastSaid_ = said;
    if (differences.empty()) return;
    const std::string warning = "the serial device " + asked.device + " did not take all of " + asked.Text() +
                                ": it kept " + said + "; the exchange may not read what is sent";
    // The literal is cut after \xF0 because a hex escape takes every hex digit that follows, and
    // the "a" of "aj" would be read as part of it.
    const std::string event =
        "Serijski ure\xF0"
        "aj " +
        asked.device + " nije prihvatio sve postavke (" + asked.Text() +
        "): " + DescribeSettingsKeptForOperator(differences);
    if (warn_)
        warn_(warning, event);
    else
        Warn(warning);
}

}  // namespace pbxhost

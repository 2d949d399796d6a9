// SPDX-License-Identifier: MIT
// Expected wire texts shared by the driver's tests.
#include "support/driver_fixture.h"

#include "requests/dispatcher.h"

namespace pbxtest {

// The inbound handler is built anew for each call, so whatever must last from one request to the
// next, such as the numbering, has to be in state.
pbx::Result ProcessRequest(pbx::Host& host, pbx::DriverState& state) {
    pbx::InboundHandler inbound(host, state);
    return pbx::ProcessRequest(host, pbx::OutgoingOf(state, inbound));
}

// The reader and numbering come from the same state the handler works on, so both sides see one
// link.
pbx::Result AwaitAcknowledgement(pbx::Host& host, pbx::DriverState& state, int32_t sequence) {
    pbx::InboundHandler inbound(host, state);
    return pbx::AwaitAcknowledgement(host, state.reader, state.numbering, sequence, inbound);
}

// Fills the reader through a throwaway host, so the test's own host records none of it. What Read
// returns is ignored, and it runs at least once, even for empty bytes.
void Preload(pbx::FrameReader& reader, std::string_view bytes) {
    ScriptedHost line;
    FakePlatform os;
    pbx::Host host(line.Record(), os);
    line.Deliver(bytes);
    do reader.Read(host);
    while (!line.ScriptDrained());
}

// The value is inserted as it is, without XML escaping.
std::string Data(const std::string& field, const std::string& value) {
    return "<Data Field=\"" + field + "\" Value=\"" + value + "\"/>";
}

// No line end is added here. The date is year first, unlike the day-first dates the driver sends.
std::string PostCharge(int sequence, const std::string& room, const std::string& charge, const std::string& time) {
    return "<Msg Command=\"PostCharge\" Sequence=\"" + std::to_string(sequence) + "\">" + Data("CallingNumber", room) +
           Data("CalledNumber", "0123456") + Data("Duration", "75") + Data("Charge", charge) + Data("Impulses", "3") +
           Data("Date", "2017-05-22") + Data("Time", time) + "</Msg>";
}

// The text must contain a Sequence attribute; the search result is not checked.
int SequenceOf(const std::string& text) { return std::stoi(text.substr(text.find("Sequence=\"") + 10)); }

// Ends in CR LF, as the driver's own messages do.
std::string PositiveAck(int sequence) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
           "\"><Data Field=\"Success\" Value=\"TRUE\"/><Data Field=\"ErrorCode\" Value=\"0\"/>"
           "<Data Field=\"ErrorMsg\" Value=\"OK\"/></Msg>\r\n";
}

// The error code is fixed at 99; only the reason varies.
std::string NegativeAck(int sequence, const std::string& reason) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
           "\"><Data Field=\"Success\" Value=\"FALSE\"/><Data Field=\"ErrorCode\" Value=\"99\"/>"
           "<Data Field=\"ErrorMsg\" Value=\"" +
           reason + "\"/></Msg>\r\n";
}

// Has no CR LF, which lets tests compare it directly with the logged packet text.
std::string ExchangeAck(int sequence, const std::string& success, const std::string& code, const std::string& text) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
           "\"><Data Field=\"Success\" Value=\"" + success + "\"/><Data Field=\"ErrorCode\" Value=\"" + code +
           "\"/><Data Field=\"ErrorMsg\" Value=\"" + text + "\"/></Msg>";
}

}  // namespace pbxtest

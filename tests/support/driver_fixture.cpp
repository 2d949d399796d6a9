// Expected wire texts shared by the driver's tests.
#include "support/driver_fixture.h"

namespace pbxtest {

std::string Data(const std::string& field, const std::string& value) {
    return "<Data Field=\"" + field + "\" Value=\"" + value + "\"/>";
}

std::string PostCharge(int sequence, const std::string& room, const std::string& charge, const std::string& time) {
    return "<Msg Command=\"PostCharge\" Sequence=\"" + std::to_string(sequence) + "\">" + Data("CallingNumber", room) +
           Data("CalledNumber", "0123456") + Data("Duration", "75") + Data("Charge", charge) + Data("Impulses", "3") +
           Data("Date", "2017-05-22") + Data("Time", time) + "</Msg>";
}

int SequenceOf(const std::string& text) { return std::stoi(text.substr(text.find("Sequence=\"") + 10)); }

std::string PositiveAck(int sequence) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
           "\"><Data Field=\"Success\" Value=\"TRUE\"/><Data Field=\"ErrorCode\" Value=\"0\"/>"
           "<Data Field=\"ErrorMsg\" Value=\"OK\"/></Msg>\r\n";
}

std::string NegativeAck(int sequence, const std::string& reason) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) +
           "\"><Data Field=\"Success\" Value=\"FALSE\"/><Data Field=\"ErrorCode\" Value=\"99\"/>"
           "<Data Field=\"ErrorMsg\" Value=\"" + reason + "\"/></Msg>\r\n";
}

std::string ExchangeAck(int sequence, const std::string& success, const std::string& code, const std::string& text) {
    return "<Msg Command=\"Acknowledgment\" Sequence=\"" + std::to_string(sequence) + "\"><Data Field=\"Success\" Value=\"" +
           success + "\"/><Data Field=\"ErrorCode\" Value=\"" + code + "\"/><Data Field=\"ErrorMsg\" Value=\"" + text +
           "\"/></Msg>";
}

}  // namespace pbxtest

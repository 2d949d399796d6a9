// Expected wire texts shared by the driver's tests.
#include "support/driver_fixture.h"

namespace pbxtest {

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

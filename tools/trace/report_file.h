// SPDX-License-Identifier: MIT
// The report's file: its owner's alone from the moment it exists, as the trace files are, since
// the conversations in it carry guests' names.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace pbxtrace {

class ReportFile {
public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Creates (or empties) the file at the UTF-8 path: created 0600 on POSIX, an existing one
    // left open to others made 0600 before anything is written (warning says so). false: error.
    bool Open(const std::string& path, std::string& warning, std::string& error);
    std::ostream& Stream() { return stream_; }
    // Writes out what is held and closes the file; false when any of it could not be written.
    bool Close();

private:
    // The bytes for the file as they come, in pieces of the buffer's size.
    class Buffer : public std::streambuf {
    public:
        std::FILE* file = nullptr;
        bool failed = false;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
    };
    Buffer buffer_;
    std::ostream stream_{&buffer_};
};

}  // namespace pbxtrace

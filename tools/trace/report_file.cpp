// SPDX-License-Identifier: MIT
#include "trace/report_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "common/utf8_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pbxtrace {

ReportFile::~ReportFile() {
    if (buffer_.file) std::fclose(buffer_.file);
}

bool ReportFile::Open(const std::string& path, std::string& warning, std::string& error) {
    warning.clear();
#ifdef _WIN32
    // A Windows site keeps its files' access as the folder gives it, as the trace files do.
    buffer_.file = _wfopen(pbxtools::PathFromUtf8(path).c_str(), L"wb");
    if (!buffer_.file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
#else
    // The mode given to open is only narrowed by the umask, never widened: 0600 or less.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // A page an earlier run left readable by others: emptied already, made private before
        // a byte of this one goes in.
        if (::fchmod(fd, st.st_mode & S_IRWXU) == 0)
            warning = path + " was readable by others; it holds guests' names and is now its owner's alone";
        else
            warning = path + " is readable by others and cannot be made its owner's alone: " + std::strerror(errno);
    }
    buffer_.file = ::fdopen(fd, "wb");
    if (!buffer_.file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
#endif
    return true;
}

bool ReportFile::Close() {
    if (!buffer_.file) return false;
    stream_.flush();
    const bool closed = std::fclose(buffer_.file) == 0;
    buffer_.file = nullptr;
    return closed && !buffer_.failed && stream_.good();
}

ReportFile::Buffer::int_type ReportFile::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ReportFile::Buffer::xsputn(const char* s, std::streamsize n) {
    if (!file || std::fwrite(s, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
        failed = true;
        return 0;
    }
    return n;
}

}  // namespace pbxtrace

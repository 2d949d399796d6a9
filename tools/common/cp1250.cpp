// SPDX-License-Identifier: MIT
// UTF-8 <-> Windows-1250 through the platform's converter: iconv on POSIX, the code-page
// functions on Windows.
#include "common/cp1250.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace pbxtools {
namespace {

// The first UTF-8 character of text at offset, for an error message.
std::string CharacterAt(std::string_view text, size_t offset) {
    if (offset >= text.size()) return {};
    size_t end = offset + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return std::string(text.substr(offset, end - offset));
}

#ifndef _WIN32
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as far as possible; returns the offset of the first input byte that could not be
    // converted, or npos when everything was.
    size_t Convert(std::string_view in, std::string& out) {
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        std::vector<char> buffer(in.size() * 4 + 16);
        while (srcLeft > 0) {
            char* dst = buffer.data();
            size_t dstLeft = buffer.size();
            size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int error = r == static_cast<size_t>(-1) ? errno : 0;  // before anything can change errno
            out.append(buffer.data(), buffer.size() - dstLeft);
            if (error != 0 && error != E2BIG) {
                incomplete_ = error == EINVAL;
                return in.size() - srcLeft;
            }
        }
        return std::string_view::npos;
    }

    // The last failure was a character cut off by the end of the text.
    bool Incomplete() const { return incomplete_; }

private:
    iconv_t cd_;
    bool incomplete_ = false;
};
#endif

}  // namespace

std::optional<std::string> Utf8ToCp1250(std::string_view utf8, std::string* offending) {
#ifdef _WIN32
    if (utf8.empty()) return std::string();
    int wideLen = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (wideLen <= 0) {
        if (offending) *offending = "(invalid UTF-8)";
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(wideLen), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideLen);
    BOOL lost = FALSE;
    int len = WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), wideLen, nullptr, 0, nullptr, &lost);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), wideLen, out.data(), len, nullptr, &lost);
    if (lost) {
        // Named as on POSIX: the first character that has no Windows-1250 byte, tried one by one.
        if (offending) {
            *offending = "(a character outside Windows-1250)";
            for (size_t at = 0; at < utf8.size();) {
                const std::string character = CharacterAt(utf8, at);
                wchar_t one[2];
                const int n = MultiByteToWideChar(CP_UTF8, 0, character.data(), static_cast<int>(character.size()), one,
                                                  2);
                BOOL missing = FALSE;
                char bytes[4];
                if (n > 0)
                    WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, one, n, bytes, sizeof bytes, nullptr, &missing);
                if (n <= 0 || missing) {
                    *offending = character;
                    break;
                }
                at += character.size();
            }
        }
        return std::nullopt;
    }
    return out;
#else
    Converter conv("WINDOWS-1250", "UTF-8");
    if (!conv.ok()) {
        if (offending) *offending = "(no Windows-1250 converter on this system)";
        return std::nullopt;
    }
    std::string out;
    size_t bad = conv.Convert(utf8, out);
    if (bad != std::string_view::npos) {
        if (offending) {
            *offending = conv.Incomplete() ? "(truncated UTF-8)" : CharacterAt(utf8, bad);
        }
        return std::nullopt;
    }
    return out;
#endif
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
    std::string out;
#ifdef _WIN32
    for (char c : cp1250) {
        wchar_t w = 0;
        if (MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) != 1) w = 0xFFFD;
        char utf8[8];
        int n = WideCharToMultiByte(CP_UTF8, 0, &w, 1, utf8, sizeof utf8, nullptr, nullptr);
        out.append(utf8, static_cast<size_t>(n > 0 ? n : 0));
    }
#else
    Converter conv("UTF-8", "WINDOWS-1250");
    while (!cp1250.empty()) {
        size_t bad = conv.ok() ? conv.Convert(cp1250, out) : 0;
        if (bad == std::string_view::npos) break;
        out += "\xEF\xBF\xBD";  // U+FFFD for the undefined byte, then go on after it
        cp1250.remove_prefix(bad + 1);
    }
#endif
    return out;
}

namespace {

// The ASCII form of each byte from 0x80 on, in code page order; nullptr where Windows-1250
// defines no character. Letters keep their case, and the Croatian ones read as the driver's own
// letter table writes them, so a name reaches the exchange alike on every line.
constexpr const char* kAsciiForm[128] = {
    // 0x80: € (undefined) ‚ (undefined) „ … † ‡ (undefined) ‰ Š ‹ Ś Ť Ž Ź
    "EUR",
    nullptr,
    "'",
    nullptr,
    "\"",
    "...",
    "+",
    "+",
    nullptr,
    "%o",
    "S",
    "<",
    "S",
    "T",
    "Z",
    "Z",
    // 0x90: (undefined) ‘ ’ “ ” • – — (undefined) ™ š › ś ť ž ź
    nullptr,
    "'",
    "'",
    "\"",
    "\"",
    "*",
    "-",
    "-",
    nullptr,
    "TM",
    "s",
    ">",
    "s",
    "t",
    "z",
    "z",
    // 0xA0: no-break space ˇ ˘ Ł ¤ Ą ¦ § ¨ © Ş « ¬ soft hyphen ® Ż
    " ",
    "^",
    "^",
    "L",
    "?",
    "A",
    "|",
    "S",
    "\"",
    "(C)",
    "S",
    "<<",
    "-",
    "",
    "(R)",
    "Z",
    // 0xB0: ° ± ˛ ł ´ µ ¶ · ¸ ą ş » Ľ ˝ ľ ż
    "o",
    "+-",
    ",",
    "l",
    "'",
    "u",
    "P",
    ".",
    ",",
    "a",
    "s",
    ">>",
    "L",
    "\"",
    "l",
    "z",
    // 0xC0: Ŕ Á Â Ă Ä Ĺ Ć Ç Č É Ę Ë Ě Í Î Ď
    "R",
    "A",
    "A",
    "A",
    "A",
    "L",
    "C",
    "C",
    "C",
    "E",
    "E",
    "E",
    "E",
    "I",
    "I",
    "D",
    // 0xD0: Đ Ń Ň Ó Ô Ő Ö × Ř Ů Ú Ű Ü Ý Ţ ß
    "Dj",
    "N",
    "N",
    "O",
    "O",
    "O",
    "O",
    "x",
    "R",
    "U",
    "U",
    "U",
    "U",
    "Y",
    "T",
    "ss",
    // 0xE0: ŕ á â ă ä ĺ ć ç č é ę ë ě í î ď
    "r",
    "a",
    "a",
    "a",
    "a",
    "l",
    "c",
    "c",
    "c",
    "e",
    "e",
    "e",
    "e",
    "i",
    "i",
    "d",
    // 0xF0: đ ń ň ó ô ő ö ÷ ř ů ú ű ü ý ţ ˙
    "dj",
    "n",
    "n",
    "o",
    "o",
    "o",
    "o",
    "/",
    "r",
    "u",
    "u",
    "u",
    "u",
    "y",
    "t",
    "'",
};

}  // namespace

std::string Cp1250ToAscii(std::string_view cp1250) {
    std::string out;
    out.reserve(cp1250.size());
    for (char c : cp1250) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
            continue;
        }
        const char* form = kAsciiForm[u - 0x80];
        out += form ? form : "?";
    }
    return out;
}

namespace {

bool Undefined(unsigned char b) { return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98; }

bool Ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// One character the code page cannot hold, as '?', so that the rest of a text still converts.
std::string Utf8RunToCp1250(std::string_view utf8) {
    if (auto whole = Utf8ToCp1250(utf8)) return *whole;
    std::string out;
    size_t at = 0;
    while (at < utf8.size()) {
        size_t end = at + 1;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
        auto one = Utf8ToCp1250(utf8.substr(at, end - at));
        out += one && !one->empty() ? *one : std::string("?");
        at = end;
    }
    return out;
}

}  // namespace

std::string Cp1250ToUtf8Exact(std::string_view cp1250) {
    if (Ascii(cp1250)) return std::string(cp1250);
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= cp1250.size(); ++i) {
        if (i < cp1250.size() && !Undefined(static_cast<unsigned char>(cp1250[i]))) continue;
        if (i > start) out += Cp1250ToUtf8(cp1250.substr(start, i - start));
        if (i < cp1250.size()) {
            out += '\xC2';
            out += cp1250[i];
        }
        start = i + 1;
    }
    return out;
}

std::string Utf8ToCp1250Exact(std::string_view utf8) {
    if (Ascii(utf8)) return std::string(utf8);
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '\xC2' || i + 1 >= utf8.size() || !Undefined(static_cast<unsigned char>(utf8[i + 1]))) continue;
        if (i > start) out += Utf8RunToCp1250(utf8.substr(start, i - start));
        out += utf8[i + 1];
        start = i + 2;
        ++i;
    }
    if (start < utf8.size()) out += Utf8RunToCp1250(utf8.substr(start));
    return out;
}

}  // namespace pbxtools

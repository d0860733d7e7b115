// The library's string type, printf-style formatting of any length, character-set
// conversion and the small string utilities the path and version code uses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoraxlib {

// UTF-32 here; the formatter's growth steps count wchar_t units.
using tstring = std::wstring;

struct tstring_too_long : std::exception {
    const char* what() const noexcept override;
};

struct tstring_format_error : std::exception {
    const char* what() const noexcept override;
};

struct tstring_conversion_error : std::exception {
    const char* what() const noexcept override;
};

// A wide format's %s and %c take wide arguments (%hs a narrow one). Throws
// tstring_format_error for a bad format or argument, tstring_too_long past the growth limit.
tstring formatString(const wchar_t* format, ...);
tstring formatStringV(const wchar_t* format, va_list args);

std::string formatNarrowString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatNarrowStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// utf8 false means the locale's character set (the ANSI code page's stand-in). Invalid input
// becomes replacement characters; the text ends at an embedded zero.
std::string toNarrow(const tstring& text, bool utf8);
tstring toWide(const std::string& bytes, bool utf8);
// toNarrow(text, true) appended to out, without a string of its own.
void appendUtf8(std::string& out, std::wstring_view text);
// The UTF-8 of one code point appended to out; a surrogate or a value past U+10FFFF as U+FFFD.
void appendCodePoint(std::string& out, char32_t c);
// Whether every byte is below 0x80 (NULs too).
bool isAscii(std::string_view bytes);

// "system error %u (0x%x) %s" with errno and the system's message for it.
tstring systemErrorText();

tstring joinStrings(const tstring& separator, const std::vector<tstring>& list);
tstring trim(const tstring& text, const tstring& characters);
// Unlike trim, a text made only of such characters comes back unchanged.
tstring trimRight(const tstring& text, const tstring& characters);
bool endsWith(const tstring& text, const tstring& suffix);
bool startsWith(const tstring& text, const tstring& prefix, bool ignoreCase);
// A-Z to a-z, everything else as it is (names and hosts, whatever the locale).
tstring asciiLowerCase(tstring text);
// Pieces between matches of an ECMAScript pattern; every match ends a piece, the empty
// text gives no pieces. Throws std::regex_error for a malformed pattern.
std::vector<tstring> split(const tstring& text, const tstring& pattern);
std::optional<std::size_t> findLastOf(const tstring& text, const tstring& characters);

}  // namespace quoraxlib

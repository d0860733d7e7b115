#include "quoraxlib/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <regex>

namespace quoraxlib {

const char* tstring_too_long::what() const noexcept {
    return "Formatted string would be too long.";
}
const char* tstring_format_error::what() const noexcept {
    return "Error in formatting string.";
}
const char* tstring_conversion_error::what() const noexcept {
    return "Character set conversion error.";
}

namespace {

constexpr std::size_t kGrowthStep = 256;
// The last attempt uses 0x7FFFFF00 units; a capacity above this that still does not fit
// means the result would be too long.
constexpr std::size_t kLastGrowableCapacity = 0x7FFFFEFF;

// Points at the conversion character of the directive that starts after a '%'
// (or at the terminating zero); qualified tells whether a length modifier preceded it.
const wchar_t* conversionOf(const wchar_t* p, bool& qualified) {
    qualified = false;
    if (*p == L'%')
        return p;
    while (*p && std::wcschr(L"0123456789$-+ #'I.*", *p))
        ++p;
    while (*p && std::wcschr(L"hlLqjzZt", *p)) {
        qualified = true;
        ++p;
    }
    return p;
}

// glibc's wide printf reads an unqualified %s or %c as narrow; the system's formats mean wide.
// Returns the format itself when it has nothing to rewrite.
const wchar_t* widenFormat(const wchar_t* format, std::wstring& storage) {
    const wchar_t* copied = format;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%')
            continue;
        bool qualified = false;
        p = conversionOf(p + 1, qualified);
        if (!*p)
            break;
        if (!qualified && (*p == L's' || *p == L'c')) {
            storage.append(copied, p);
            storage += L'l';
            copied = p;
        }
    }
    if (copied == format)
        return format;
    storage.append(copied);
    return storage.c_str();
}

}  // namespace

tstring formatString(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        tstring result = formatStringV(format, args);
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

tstring formatStringV(const wchar_t* format, va_list args) {
    std::wstring rewritten;
    const wchar_t* fmt = widenFormat(format, rewritten);

    // Results of up to 255 units are made on the stack in one attempt.
    wchar_t first[kGrowthStep];
    std::unique_ptr<wchar_t[]> grown;
    std::size_t capacity = kGrowthStep;
    wchar_t* buffer = first;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        errno = 0;
        const int written = std::vswprintf(buffer, capacity, fmt, attempt);
        const int error = errno;
        va_end(attempt);
        if (written >= 0 && static_cast<std::size_t>(written) <= capacity - 1)
            return tstring(buffer);
        // vswprintf gives -1 both for lack of room and for a bad format or argument;
        // only errno tells them apart, and a bad argument must not grow the buffer.
        if (error == EILSEQ || error == EINVAL)
            throw tstring_format_error();
        if (error == EOVERFLOW || capacity > kLastGrowableCapacity)
            throw tstring_too_long();
        capacity += kGrowthStep;
        grown.reset();
        grown.reset(new wchar_t[capacity]);
        buffer = grown.get();
    }
}

std::string formatNarrowString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string result = formatNarrowStringV(format, args);
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::string formatNarrowStringV(const char* format, va_list args) {
    char first[kGrowthStep];
    std::unique_ptr<char[]> grown;
    std::size_t capacity = kGrowthStep;
    char* buffer = first;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        errno = 0;
        const int written = std::vsnprintf(buffer, capacity, format, attempt);
        const int error = errno;
        va_end(attempt);
        if (written >= 0 && static_cast<std::size_t>(written) <= capacity - 1)
            return std::string(buffer);
        if (written < 0) {
            if (error == EOVERFLOW)
                throw tstring_too_long();
            throw tstring_format_error();
        }
        // The narrow formatter tells the length it needs: go straight to the step that fits.
        const std::size_t needed = static_cast<std::size_t>(written) + 1;
        capacity = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
        if (capacity > kLastGrowableCapacity + 1)
            throw tstring_too_long();
        grown.reset();
        grown.reset(new char[capacity]);
        buffer = grown.get();
    }
}

bool isAscii(std::string_view bytes) {
    // A word at a time: message parts of megabytes take this way.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        high |= word;
    }
    for (; i < bytes.size(); ++i)
        high |= static_cast<unsigned char>(bytes[i]);
    return (high & 0x8080808080808080ull) == 0;
}

tstring joinStrings(const tstring& separator, const std::vector<tstring>& list) {
    tstring result;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            result += separator;
        result += list[i];
    }
    return result;
}

tstring trim(const tstring& text, const tstring& characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == tstring::npos)
        return tstring();
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

tstring trimRight(const tstring& text, const tstring& characters) {
    const auto last = text.find_last_not_of(characters);
    if (last == tstring::npos)
        return text;
    return text.substr(0, last + 1);
}

bool endsWith(const tstring& text, const tstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<tstring> split(const tstring& text, const tstring& pattern) {
    std::vector<tstring> pieces;
    if (text.empty())
        return pieces;
    const std::wregex separator(pattern, std::regex_constants::ECMAScript);
    std::size_t pieceStart = 0;
    for (std::wsregex_iterator it(text.begin(), text.end(), separator), end; it != end; ++it) {
        const auto matchStart = static_cast<std::size_t>(it->position(0));
        pieces.push_back(text.substr(pieceStart, matchStart - pieceStart));
        pieceStart = matchStart + static_cast<std::size_t>(it->length(0));
    }
    pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::optional<std::size_t> findLastOf(const tstring& text, const tstring& characters) {
    const auto position = text.find_last_of(characters);
    if (position == tstring::npos)
        return std::nullopt;
    return position;
}

tstring asciiLowerCase(tstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

}  // namespace quoraxlib

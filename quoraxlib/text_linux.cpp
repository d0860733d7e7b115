// Conversions and system error texts on glibc: UTF-8 is coded here, the locale's character set
// (the stand-in for the ANSI code page) goes through iconv.
#include "quoraxlib/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <type_traits>

namespace quoraxlib {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The environment's character set, whatever the process did with setlocale.
const char* localeCharset() {
    static const std::string charset = [] {
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (!locale)
            return std::string("ANSI_X3.4-1968");
        std::string name = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return name;
    }();
    return charset.c_str();
}

// Every character set a locale can have here is a superset of ASCII, so ASCII needs no
// converter; log statements' unit and function names take this way.
bool isAsciiWide(const wchar_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<std::make_unsigned_t<wchar_t>>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// Decodes one sequence at text[i]; a malformed one yields one replacement character for its
// longest valid beginning (at least one byte), as the Unicode standard recommends.
char32_t decodeUtf8(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    int length = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2, c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3, c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < length; ++k) {
        if (i >= text.size() || byte(i) < low || byte(i) > high)
            return kReplacement;
        c = (c << 6) | (byte(i++) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return c;
}

// Converts with iconv, putting fill in place of every input unit that cannot be converted.
std::string iconvConvert(const char* from, const char* to, const char* input, std::size_t inputBytes,
                         std::size_t unitBytes, const char* fill, std::size_t fillBytes) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw tstring_conversion_error();
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputBytes;
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a truncated sequence at the end): replace one unit and go on.
        out.append(fill, fillBytes);
        const std::size_t skip = inLeft < unitBytes ? inLeft : unitBytes;
        in += skip;
        inLeft -= skip;
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    iconv_close(converter);
    return out;
}

}  // namespace

void appendCodePoint(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf8(std::string& out, std::wstring_view text) {
    out.reserve(out.size() + text.size());
    for (const wchar_t c : text) {
        if (c == L'\0')
            break;
        if (static_cast<char32_t>(c) < 0x80)
            out += static_cast<char>(c);
        else
            appendCodePoint(out, static_cast<char32_t>(c));
    }
}

std::string toNarrow(const tstring& text, bool utf8) {
    const tstring::size_type end = text.find(L'\0');
    const std::size_t length = end == tstring::npos ? text.size() : end;
    if (utf8) {
        std::string out;
        appendUtf8(out, text);
        return out;
    }
    if (isAsciiWide(text.data(), length))
        return std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    return iconvConvert("WCHAR_T", localeCharset(), reinterpret_cast<const char*>(text.data()),
                        length * sizeof(wchar_t), sizeof(wchar_t), "?", 1);
}

tstring toWide(const std::string& bytes, bool utf8) {
    const std::string::size_type end = bytes.find('\0');
    const std::size_t length = end == std::string::npos ? bytes.size() : end;
    if (utf8) {
        tstring out(length, L'\0');
        std::size_t written = 0;
        for (std::size_t i = 0; i < length;) {
            // ASCII, most of any text, skips the decoder.
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte < 0x80) {
                out[written++] = static_cast<wchar_t>(byte);
                ++i;
            } else {
                out[written++] = static_cast<wchar_t>(decodeUtf8(bytes, i));
            }
        }
        out.resize(written);
        return out;
    }
    if (isAscii({bytes.data(), length}))
        return tstring(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const wchar_t fill = static_cast<wchar_t>(kReplacement);
    const std::string converted = iconvConvert(localeCharset(), "WCHAR_T", bytes.data(), length, 1,
                                               reinterpret_cast<const char*>(&fill), sizeof fill);
    tstring out(converted.size() / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), converted.data(), out.size() * sizeof(wchar_t));
    return out;
}

bool startsWith(const tstring& text, const tstring& prefix, bool ignoreCase) {
    if (text.size() < prefix.size())
        return false;
    if (!ignoreCase)
        return text.compare(0, prefix.size(), prefix) == 0;
    // Case mapping of the whole character repertoire, whatever the process's locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const auto upper = [](wchar_t c) {
        const auto wide = static_cast<wint_t>(c);  // NOLINT(bugprone-signed-char-misuse): a wchar_t
        return unicode ? towupper_l(wide, unicode) : towupper(wide);
    };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != upper(prefix[i]))
            return false;
    }
    return true;
}

tstring systemErrorText() {
    const int code = errno;
    char buffer[256];
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return formatString(L"system error %u (0x%x) %s", static_cast<unsigned>(code), static_cast<unsigned>(code),
                        toWide(message, false).c_str());
}

}  // namespace quoraxlib

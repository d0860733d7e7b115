// Lenient UTF-8 conversion for JavaScript strings.
#include "engine/webkit/js_internal.h"

#include <string_view>

#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalar(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
    // The foundation's encoder ends at a zero, which a JavaScript string may hold: each piece
    // between zeros is encoded on its own.
    std::string out;
    std::wstring_view rest(text);
    for (;;) {
        const size_t zero = rest.find(L'\0');
        quoraxlib::appendUtf8(out, rest.substr(0, zero));
        if (zero == std::wstring_view::npos)
            return out;
        out += '\0';
        rest.remove_prefix(zero + 1);
    }
}

std::wstring fromUtf8(const char* bytes, size_t length) {
    std::wstring out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = p[i];
        size_t extra;
        char32_t c;
        char32_t minimum;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        size_t n = 1;
        while (n <= extra && i + n < length && (p[i + n] & 0xC0) == 0x80) {
            c = (c << 6) | (p[i + n] & 0x3F);
            ++n;
        }
        // A truncated or overlong sequence, or one outside Unicode, is one replacement for the
        // bytes read so far; the next byte starts afresh.
        if (n != extra + 1 || c < minimum || !isScalar(c))
            c = kReplacement;
        out += static_cast<wchar_t>(c);
        i += n;
    }
    return out;
}

}  // namespace engine::webkit

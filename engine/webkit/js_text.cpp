// Wide text to and from JavaScript's UTF-16 strings.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/webkit/js_internal.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

JSStringRef toJSString(const std::wstring& text) {
    // ASCII without NULs (most texts, and long message parts) goes in as 8-bit text, which
    // JavaScriptCore keeps as it is: half the memory and copying of UTF-16.
    bool ascii = true;
    for (const wchar_t c : text)
        ascii &= static_cast<char32_t>(c) - 1 < 0x7F;
    // Short texts (names, versions) are converted on the stack.
    constexpr size_t kInline = 64;
    if (ascii) {
        char inlineBytes[kInline * 2 + 1];
        std::unique_ptr<char[]> heapBytes;
        char* bytes = inlineBytes;
        if (text.size() > kInline * 2) {
            heapBytes.reset(new char[text.size() + 1]);
            bytes = heapBytes.get();
        }
        std::copy(text.begin(), text.end(), bytes);
        bytes[text.size()] = '\0';
        return JSStringCreateWithUTF8CString(bytes);
    }
    JSChar inlineUnits[kInline * 2];
    std::unique_ptr<JSChar[]> heapUnits;
    JSChar* units = inlineUnits;
    if (text.size() > kInline) {
        heapUnits.reset(new JSChar[text.size() * 2]);
        units = heapUnits.get();
    }
    size_t length = 0;
    for (const wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (isSurrogate(c) || c > 0x10FFFF)
            c = kReplacement;
        if (c < 0x10000) {
            units[length++] = static_cast<JSChar>(c);
        } else {
            c -= 0x10000;
            units[length++] = static_cast<JSChar>(0xD800 | (c >> 10));
            units[length++] = static_cast<JSChar>(0xDC00 | (c & 0x3FF));
        }
    }
    return JSStringCreateWithCharacters(units, length);
}

namespace {

// Short strings read through UTF-8 into the stack: JavaScriptCore keeps most strings in 8 bits,
// and asking for their UTF-16 characters makes it allocate a 16-bit copy. Decodes JavaScriptCore's
// own (well-formed) UTF-8; false when it does not hold the whole string (a lone surrogate ends
// the encoding early), so that the caller reads the UTF-16 form instead.
bool readShort(JSStringRef string, size_t length, std::wstring& out) {
    constexpr size_t kShort = 256;
    char bytes[kShort * 3 + 1];
    if (length > kShort)
        return false;
    const size_t written = JSStringGetUTF8CString(string, bytes, sizeof bytes);
    if (written == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const size_t size = written - 1;
    out.reserve(length);
    size_t units = 0;
    for (size_t i = 0; i < size;) {
        const unsigned char lead = p[i];
        char32_t c;
        size_t extra;
        if (lead < 0x80)
            c = lead, extra = 0;
        else if (lead < 0xE0)
            c = lead & 0x1F, extra = 1;
        else if (lead < 0xF0)
            c = lead & 0x0F, extra = 2;
        else
            c = lead & 0x07, extra = 3;
        if (i + extra >= size)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            c = (c << 6) | (p[i + k] & 0x3F);
        i += extra + 1;
        units += c > 0xFFFF ? 2 : 1;
        out += static_cast<wchar_t>(c);
    }
    return units == length;
}

}  // namespace

std::wstring fromJSString(JSStringRef string) {
    const size_t length = JSStringGetLength(string);
    std::wstring out;
    if (readShort(string, length, out))
        return out;
    out.clear();
    const JSChar* units = JSStringGetCharactersPtr(string);
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char32_t unit = units[i];
        if (!isSurrogate(unit)) {
            out += static_cast<wchar_t>(unit);
        } else if (unit < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out += static_cast<wchar_t>(kReplacement);
        }
    }
    return out;
}

namespace {

// Whether `bytes`, JavaScriptCore's UTF-8 for a string of `length` units, holds every unit: the
// conversion ends early at a lone surrogate, and the check also turns away an encoded one.
bool holdsAllUnits(std::string_view bytes, size_t length) {
    size_t units = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (byte == 0xED && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0)
            return false;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units == length;
}

}  // namespace

std::string utf8FromJSString(JSStringRef string) {
    const size_t length = JSStringGetLength(string);
    // ASCII, most texts, fits a buffer of the string's length; any other text overflows it or
    // leaves bytes of 0x80 and above.
    std::string out(length + 1, '\0');
    size_t written = JSStringGetUTF8CString(string, out.data(), out.size());
    bool whole = written == length + 1 && quoraxlib::isAscii({out.data(), length});
    if (!whole) {
        out.assign(JSStringGetMaximumUTF8CStringSize(string), '\0');
        written = JSStringGetUTF8CString(string, out.data(), out.size());
        whole = written > 0 && holdsAllUnits({out.data(), written - 1}, length);
    }
    if (!whole)
        return quoraxlib::toNarrow(fromJSString(string), true);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace engine::webkit

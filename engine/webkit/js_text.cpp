// Wide text to and from JavaScript's UTF-16 strings.
#include <cstdint>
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

// The code point at units[i], moving i past it: a pair takes two units, a lone surrogate
// becomes U+FFFD.
char32_t codePointAt(const JSChar* units, size_t& i, size_t length) {
    const char32_t unit = units[i++];
    if (!isSurrogate(unit))
        return unit;
    if (unit < 0xDC00 && i < length && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (units[i++] - 0xDC00);
    return kReplacement;
}

// Up to this length ASCII text goes in and out through UTF-8, and goes in as 8-bit text (half
// the memory of UTF-16). Longer text (message parts) goes through UTF-16: JavaScriptCore's own
// UTF-8 conversions run at about a fifth of the speed of a copy (5 ms for 1 MiB here).
constexpr size_t kShortText = 1024;

}  // namespace

JSStringRef asciiToJSString(const char* text, size_t length) {
    if (length <= kShortText)
        return JSStringCreateWithUTF8CString(text);
    const std::unique_ptr<JSChar[]> held(new JSChar[length]);
    JSChar* units = held.get();
    for (size_t i = 0; i < length; ++i)
        units[i] = static_cast<unsigned char>(text[i]);
    return JSStringCreateWithCharacters(units, length);
}

JSStringRef toJSString(const std::wstring& text) {
    // Short texts (names, versions) are converted on the stack.
    constexpr size_t kInline = 64;
    if (text.size() <= kShortText) {
        char bytes[kShortText + 1];
        char32_t high = 0;
        bool nul = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<char32_t>(text[i]);
            high |= c;
            nul |= c == 0;
            bytes[i] = static_cast<char>(c);
        }
        if (high < 0x80 && !nul) {
            bytes[text.size()] = '\0';
            return asciiToJSString(bytes, text.size());
        }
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
    for (size_t i = 0; i < length;)
        out += static_cast<wchar_t>(codePointAt(units, i, length));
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

// Four UTF-16 units at a time while they are ASCII and not NUL.
bool fourAscii(const JSChar* units) {
    std::uint64_t word;
    std::memcpy(&word, units, sizeof word);
    const std::uint64_t zeroLanes = (word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull;
    return (word & 0xFF80FF80FF80FF80ull) == 0 && zeroLanes == 0;
}

// How many units from the start are ASCII and not NUL, to a multiple of four. Blocks of 32
// first: loops this plain become vector code, and megabyte texts are mostly such a run.
size_t asciiRun(const JSChar* units, size_t length) {
    constexpr size_t kBlock = 32;
    size_t i = 0;
    for (; i + kBlock <= length; i += kBlock) {
        JSChar high = 0;
        JSChar low = 0xFFFF;
        for (size_t k = 0; k < kBlock; ++k) {
            const JSChar unit = units[i + k];
            high |= unit;
            low = unit < low ? unit : low;
        }
        if ((high & 0xFF80) != 0 || low == 0)
            break;
    }
    while (i + 4 <= length && fourAscii(units + i))
        i += 4;
    return i;
}

// toNarrow(fromJSString(...), true) straight from the units: up to the first NUL, lone
// surrogates as U+FFFD. A leading ASCII run (all of most long texts) is written in place.
std::string utf8FromUnits(const JSChar* units, size_t length) {
    size_t i = asciiRun(units, length);
    std::string out(i, '\0');
    char* bytes = out.data();  // a plain pointer, which the copy below need not reload
    for (size_t k = 0; k < i; ++k)
        bytes[k] = static_cast<char>(units[k]);
    while (i < length) {
        if (i + 4 <= length && fourAscii(units + i)) {
            const char four[] = {static_cast<char>(units[i]), static_cast<char>(units[i + 1]),
                                 static_cast<char>(units[i + 2]), static_cast<char>(units[i + 3])};
            out.append(four, 4);
            i += 4;
            continue;
        }
        if (units[i] == 0)
            break;
        quoraxlib::appendCodePoint(out, codePointAt(units, i, length));
    }
    return out;
}

}  // namespace

std::string utf8FromJSString(JSStringRef string) {
    const size_t length = JSStringGetLength(string);
    if (length > kShortText)
        return utf8FromUnits(JSStringGetCharactersPtr(string), length);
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

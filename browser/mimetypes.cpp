#include "browser/mimetypes.h"

#include <map>

namespace browser {

namespace {

struct MimeEntry {
    const wchar_t* extension;
    const wchar_t* type;
};

constexpr MimeEntry kMimeTable[] = {
    {L"htm", L"text/html"}, {L"html", L"text/html"}, {L"js", L"application/javascript"},
    {L"css", L"text/css"},  {L"png", L"image/png"},
};

// Filled on first use; a function-local static is filled once even when handlers of several
// threads ask first at the same time.
const std::map<std::wstring, std::wstring>& mimeMap() {
    static const std::map<std::wstring, std::wstring> map = [] {
        std::map<std::wstring, std::wstring> filled;
        for (const MimeEntry& entry : kMimeTable)
            filled[entry.extension] = entry.type;
        return filled;
    }();
    return map;
}

bool isTokenCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           (c != 0 && std::wstring(L"!#$%&'*+-.^_`|~").find(c) != std::wstring::npos);
}

}  // namespace

bool isMimeTypeToken(const std::wstring& text) {
    const std::size_t slash = text.find(L'/');
    if (slash == std::wstring::npos || slash == 0 || slash + 1 == text.size() || text.size() > 255)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != slash && !isTokenCharacter(text[i]))
            return false;
    }
    return true;
}

std::wstring mimeTypeForPath(const std::wstring& path) {
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == path.size())
        return std::wstring();
    const auto found = mimeMap().find(path.substr(dot + 1));
    return found == mimeMap().end() ? std::wstring() : found->second;
}

}  // namespace browser

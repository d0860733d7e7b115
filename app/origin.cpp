#include "app/origin.h"

#include <cwctype>

using quoraxlib::tstring;

namespace {

tstring lower(tstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool isAsciiAlpha(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool validScheme(const tstring& scheme) {
    if (scheme.empty() || !isAsciiAlpha(scheme[0]))
        return false;
    for (wchar_t c : scheme) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    return true;
}

// Host names and IPv4 addresses; IPv6 literals keep their brackets.
bool validHost(const tstring& host) {
    if (host.empty())
        return false;
    if (host.front() == L'[') {
        if (host.size() < 3 || host.back() != L']')
            return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            const wchar_t c = host[i];
            if (!std::iswxdigit(c) && c != L':' && c != L'.')
                return false;
        }
        return true;
    }
    for (wchar_t c : host) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != L'-' && c != L'.' && c != L'_' && c != L'~')
            return false;
    }
    return true;
}

int defaultPort(const tstring& scheme) {
    if (scheme == L"http" || scheme == L"ws")
        return 80;
    if (scheme == L"https" || scheme == L"wss")
        return 443;
    return -1;
}

// The origin, and in rest what follows the authority; false when there is no origin.
bool splitOrigin(const tstring& url, tstring& origin, tstring& rest) {
    tstring text = url;
    if (quoraxlib::startsWith(text, L"blob:", true))
        text.erase(0, 5);
    const std::size_t colon = text.find(L':');
    if (colon == tstring::npos)
        return false;
    const tstring scheme = lower(text.substr(0, colon));
    if (!validScheme(scheme) || scheme == L"file" || text.compare(colon + 1, 2, L"//") != 0)
        return false;
    const std::size_t start = colon + 3;
    const std::size_t end = text.find_first_of(L"/?#", start);
    tstring authority = text.substr(start, end == tstring::npos ? tstring::npos : end - start);
    rest = end == tstring::npos ? tstring() : text.substr(end);
    const std::size_t at = authority.rfind(L'@');
    if (at != tstring::npos)
        authority.erase(0, at + 1);
    tstring host = authority;
    tstring port;
    const std::size_t bracket = authority.rfind(L']');
    const std::size_t portColon = authority.rfind(L':');
    if (portColon != tstring::npos && (bracket == tstring::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    host = lower(host);
    if (!validHost(host))
        return false;
    long number = -1;
    if (!port.empty()) {
        if (port.size() > 5)
            return false;
        for (wchar_t c : port) {
            if (!isAsciiDigit(c))
                return false;
        }
        number = std::stol(port);
        if (number > 65535)
            return false;
    }
    origin = scheme + L"://" + host;
    if (number >= 0 && number != defaultPort(scheme))
        origin += L":" + std::to_wstring(number);
    return true;
}

}  // namespace

tstring originOf(const tstring& url) {
    tstring origin;
    tstring rest;
    return splitOrigin(url, origin, rest) ? origin : tstring();
}

tstring originFromSetting(const tstring& text) {
    tstring origin;
    tstring rest;
    if (!splitOrigin(text, origin, rest) || (!rest.empty() && rest != L"/"))
        return tstring();
    return origin;
}

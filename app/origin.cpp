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

namespace {

// The engine reads a host whose last label is a number (127.1, 0x7f.1, 2130706433) as an IPv4
// address; only four decimal parts without leading zeros read alike in both parsers.
bool ambiguousNumber(tstring host) {
    if (!host.empty() && host.back() == L'.')
        host.pop_back();
    const std::size_t dot = host.rfind(L'.');
    const tstring last = dot == tstring::npos ? host : host.substr(dot + 1);
    if (last.empty() || !isAsciiDigit(last[0]))
        return false;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = host.find(L'.', start);
        const tstring part = host.substr(start, end == tstring::npos ? tstring::npos : end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == L'0'))
            return true;
        for (wchar_t c : part) {
            if (!isAsciiDigit(c))
                return true;
        }
        if (std::stoi(part) > 255)
            return true;
        ++parts;
        if (end == tstring::npos)
            return parts != 4;
        start = end + 1;
    }
}

bool loopbackHost(const tstring& host) {
    return host == L"localhost" || host == L"[::1]" ||
           (quoraxlib::startsWith(host, L"127.", false) && !ambiguousNumber(host) && host.back() != L'.');
}

}  // namespace

tstring untrustedReason(const tstring& text) {
    for (wchar_t c : text) {
        if (c <= L' ' || c >= 0x7f)
            return L"it holds a space, a control or a character outside ASCII";
        if (c == L'\\')
            return L"it holds a backslash, which the browser engine reads as \"/\"";
    }
    const std::size_t slashes = text.find(L"://");
    if (slashes != tstring::npos) {
        const std::size_t end = text.find_first_of(L"/?#", slashes + 3);
        if (text.substr(slashes + 3, end == tstring::npos ? tstring::npos : end - slashes - 3).find(L'@') !=
            tstring::npos)
            return L"it names a user (user info before \"@\")";
    }
    const tstring origin = originOf(text);
    if (origin.empty())
        return L"it is not an address with an origin";
    const std::size_t hostStart = origin.find(L"://") + 3;
    tstring host = origin.substr(hostStart);
    host = host.front() == L'[' ? host.substr(0, host.find(L']') + 1) : host.substr(0, host.find(L':'));
    if (host.front() != L'[' && ambiguousNumber(host))
        return L"its host is a number the browser engine may read as another address";
    const tstring scheme = origin.substr(0, hostStart - 3);
    if (scheme == L"https" || scheme == L"pavo")
        return tstring();
    if (scheme == L"http")
        return loopbackHost(host) ? tstring()
                                  : L"plain http:// is trusted only on this computer (localhost, 127.x.x.x, "
                                    L"[::1]): anyone on the way could change what it serves";
    return L"only https://, pavo:// and loopback http:// origins are trusted";
}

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

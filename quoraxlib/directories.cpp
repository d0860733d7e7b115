// Path arithmetic. Nothing here touches the disk.
#include "quoraxlib/directories.h"

#include <algorithm>

namespace quoraxlib {

namespace {

constexpr wchar_t kSeparator = L'/';

void appendPart(tstring& path, const tstring& part) {
    if (path.empty() || path.back() != kSeparator)
        path += kSeparator;
    path += part;
}

}  // namespace

tstring joinPath(const tstring& a, const tstring& b) {
    tstring path = a;
    appendPart(path, b);
    return path;
}

tstring joinPath(const tstring& a, const tstring& b, const tstring& c) {
    tstring path = joinPath(a, b);
    appendPart(path, c);
    return path;
}

tstring joinPath(const tstring& a, const tstring& b, const tstring& c, const tstring& d) {
    tstring path = joinPath(a, b, c);
    appendPart(path, d);
    return path;
}

std::pair<tstring, tstring> splitDrive(const tstring& path) {
    return {tstring(), path};
}

std::pair<tstring, tstring> splitPath(const tstring& path) {
    auto [drive, rest] = splitDrive(path);
    const std::size_t last = rest.rfind(kSeparator);
    if (last == tstring::npos)
        return {drive, rest};
    tstring directory = rest.substr(0, last);
    if (directory.empty())
        directory = tstring(1, kSeparator);
    return {drive + directory, rest.substr(last + 1)};
}

bool isAbsolutePath(const tstring& path) {
    return !path.empty() && path.front() == kSeparator;
}

tstring normalizePath(const tstring& path) {
    auto [drive, rest] = splitDrive(path);
    const bool rooted = !rest.empty() && rest.front() == kSeparator;

    std::vector<tstring> segments;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t end = std::min(rest.find(kSeparator, pos), rest.size());
        tstring segment = rest.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty() || segment == L".")
            continue;
        if (segment == L"..") {
            if (!segments.empty() && segments.back() != L"..") {
                segments.pop_back();
                continue;
            }
            if (rooted)
                continue;
        }
        segments.push_back(std::move(segment));
    }

    tstring result = drive;
    if (rooted)
        result += kSeparator;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            result += kSeparator;
        result += segments[i];
    }
    return result.empty() ? tstring(L".") : result;
}

bool isPathInside(const tstring& path, const tstring& directory) {
    tstring current = normalizePath(path);
    const tstring target = normalizePath(directory);
    if (splitDrive(current).first != splitDrive(target).first)
        return false;
    while (!current.empty()) {
        if (current == target)
            return true;
        tstring parent = splitPath(current).first;
        // The root is its own parent; stop there instead of looping.
        if (parent == current)
            break;
        current = std::move(parent);
    }
    return false;
}

}  // namespace quoraxlib

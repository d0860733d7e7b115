#include "browser/PavoSchemeHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "browser/mimetypes.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "quoraxlib/uri.h"

namespace browser {

namespace {

constexpr wchar_t kPrefix[] = L"pavo://";

// The host of a pavo:// address: the text between "pavo://" and the next "/", "?" or "#", in
// lower case, as hosts compare without case.
std::wstring hostOf(const std::wstring& url) {
    if (!quoraxlib::startsWith(url, kPrefix, true))
        return std::wstring();
    const std::size_t start = std::char_traits<wchar_t>::length(kPrefix);
    const std::size_t end = url.find_first_of(L"/?#", start);
    return quoraxlib::asciiLowerCase(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
}

}  // namespace

SchemeTarget mapSchemeUrl(const std::wstring& url, const std::wstring& resourcesBase,
                          const std::wstring& userdataBase) {
    SchemeTarget target;
    quoraxlib::Uri uri;
    if (!uri.parse(url))
        return target;
    target.host = hostOf(url);
    std::wstring base;
    if (target.host == L"resources")
        base = resourcesBase;
    else if (target.host == L"userdata")
        base = userdataBase;
    else
        return target;
    if (base.empty())
        return target;
    // Segments are decoded, so "%2e%2e" and "%2f" count as what they stand for below.
    std::wstring path;
    for (const std::wstring& segment : uri.pathSegments()) {
        const std::wstring decoded = quoraxlib::Uri::unescape(segment);
        if (decoded.find(L'\0') != std::wstring::npos || quoraxlib::startsWith(decoded, L"/", false))
            return target;
        if (!path.empty())
            path += L'/';
        path += decoded;
    }
    const std::wstring normalBase = quoraxlib::normalizePath(base);
    std::wstring file = quoraxlib::normalizePath(path.empty() ? normalBase : quoraxlib::joinPath(normalBase, path));
    if (!quoraxlib::isPathInside(file, normalBase))
        return target;
    if (quoraxlib::isDirectory(file))
        file = quoraxlib::joinPath(file, L"index.html");
    const std::wstring realBase = quoraxlib::realPath(normalBase);
    const std::wstring realFile = quoraxlib::realPath(file);
    if (realBase.empty() || realFile.empty() || !quoraxlib::isPathInside(realFile, realBase))
        return target;
    target.file = file;
    target.mimeType = uri.queryValue(L"mime_type", L"");
    if (!target.mimeType.empty() && !isMimeTypeToken(target.mimeType)) {
        QLOG(L"Ignoring a mime_type that is not a type/subtype: %s", target.mimeType.c_str());
        target.mimeType.clear();
    }
    if (target.mimeType.empty())
        target.mimeType = mimeTypeForPath(file);
    return target;
}

PavoSchemeHandler::PavoSchemeHandler()
    : PavoSchemeHandler(quoraxlib::getProgramPartDirectory(L"dist"), quoraxlib::getDataDirectory()) {}

PavoSchemeHandler::PavoSchemeHandler(std::wstring resourcesBase, std::wstring userdataBase)
    : resourcesBase_(std::move(resourcesBase)), userdataBase_(std::move(userdataBase)) {}

PavoSchemeHandler::~PavoSchemeHandler() {
    closeFile();
}

void PavoSchemeHandler::closeFile() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool PavoSchemeHandler::ProcessRequest(const engine::RequestRef& request, const engine::CallbackRef& callback) {
    const SchemeTarget target = mapSchemeUrl(request->getURL(), resourcesBase_, userdataBase_);
    if (target.file.empty())
        return false;
    closeFile();
    // Non-blocking, so that a FIFO (or a device) in the data directory cannot hold the IO thread
    // in open; anything but a regular file is then refused before a byte is read.
    const int fd = ::open(quoraxlib::toNarrow(target.file, true).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        QLOG(L"Refused %s: it is not a regular file.", target.file.c_str());
        ::close(fd);
        return false;
    }
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        return false;
    }
    size_ = static_cast<std::int64_t>(info.st_size);
    mimeType_ = target.mimeType;
    host_ = target.host;
    callback->Continue();
    return true;
}

void PavoSchemeHandler::GetResponseHeaders(const engine::ResponseRef& response, std::int64_t& responseLength,
                                           std::wstring&) {
    response->setStatus(200);
    if (!mimeType_.empty())
        response->setMimeType(mimeType_);
    // The bundled UI (origin pavo://resources) reads the user's files with fetch.
    if (host_ == L"userdata")
        response->setHeader(L"Access-Control-Allow-Origin", L"pavo://resources");
    responseLength = size_;
}

bool PavoSchemeHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead) {
    bytesRead = 0;
    if (!file_ || bytesToRead <= 0)
        return false;
    const std::size_t read = std::fread(dataOut, 1, static_cast<std::size_t>(bytesToRead), file_);
    bytesRead = static_cast<int>(read);
    return read > 0;
}

void PavoSchemeHandler::Cancel() {
    closeFile();
}

}  // namespace browser

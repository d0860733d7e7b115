#include "install/installcore.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "app/appfuncs.h"
#include "app/origin.h"
#include "app/pavocore.h"
#include "engine/stream_reader.h"
#include "engine/tasks.h"
#include "quoraxlib/directories.h"

namespace install {

using quoraxlib::tstring;

// A logging statement on the installer's own log, with this unit's name and the function's.
#define INSTALL_LOG(writer, format, ...)                                                                \
    do {                                                                                                \
        static constexpr ::quoraxlib::LogSite installSite_ =                                            \
            ::quoraxlib::logSiteOf(::quoraxlib::sourceUnitOf(__FILE__), __PRETTY_FUNCTION__, __LINE__); \
        ::quoraxlib::logStatement(writer, installSite_, format, ##__VA_ARGS__);                         \
    } while (0)

namespace {

constexpr wchar_t kPackageName[] = L"corepkg-win32.zip";
constexpr std::size_t kCopyBlock = 4096;

std::string narrow(const tstring& path) {
    return quoraxlib::toNarrow(path, true);
}

// A real directory: a link is deleted as the link it is, never followed into.
bool isRealDirectory(const tstring& path) {
    std::error_code error;
    return std::filesystem::symlink_status(narrow(path), error).type() == std::filesystem::file_type::directory;
}

// Our own half-made folders only: links inside are removed as links.
void removeTree(const tstring& path) {
    std::error_code error;
    std::filesystem::remove_all(narrow(path), error);
}

}  // namespace

bool isTamperProofAddress(const tstring& baseAddress) {
    if (!quoraxlib::startsWith(baseAddress, L"http:", true))
        return true;
    const tstring origin = originOf(baseAddress);
    if (origin.empty())
        return false;
    tstring host = origin.substr(origin.find(L"://") + 3);
    if (!host.empty() && host.front() == L'[')
        return host.rfind(L"[::1]", 0) == 0;
    host = host.substr(0, host.find(L':'));
    if (host == L"localhost")
        return true;
    // 127.0.0.0/8 written as a dotted address, not a name that starts like one.
    const bool dotted =
        host.find_first_not_of(L"0123456789.") == tstring::npos && std::count(host.begin(), host.end(), L'.') == 3;
    return dotted && quoraxlib::startsWith(host, L"127.", false);
}

CoreInstaller::CoreInstaller(const tstring& baseAddress, const tstring& version, ReplySender reply, Clock clock)
    : baseAddress_(baseAddress), reply_(std::move(reply)), clock_(std::move(clock)) {
    const tstring dataDirectory = quoraxlib::getDataDirectory();
    installLog_.setMaxSize(131072);
    installLog_.setKeepCount(2);
    if (!dataDirectory.empty()) {
        installLog_.setPath(quoraxlib::joinPath(dataDirectory, L"install-core.log"));
        installLog_.open();
    }
    if (!parseVersion(version, requestedVersion_)) {
        INSTALL_LOG(installLog_, L"Bad version number: %s", version.c_str());
        parseVersion(L"0", requestedVersion_);
    }
}

CoreInstaller::~CoreInstaller() {
    INSTALL_LOG(installLog_, L"Close install log.");
    installLog_.close();
}

std::int64_t CoreInstaller::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CoreInstaller::postToFileThread(void (CoreInstaller::*step)()) {
    std::shared_ptr<CoreInstaller> self = shared_from_this();
    if (!engine::postTask(engine::ThreadId::FILE, [self, step] { ((*self).*step)(); }))
        endInstall(false);
}

void CoreInstaller::start() {
    installLog_.writeLine(tstring(80, L'-'));
    INSTALL_LOG(installLog_, L"Start Core install.");
    const tstring dataDirectory = quoraxlib::getDataDirectory();
    if (dataDirectory.empty()) {
        // Without it there is nowhere to put the package, the Core or core.ini.
        QLOG(L"No data directory: the Core cannot be installed.");
        endInstall(false);
        return;
    }
    if (!isTamperProofAddress(baseAddress_)) {
        INSTALL_LOG(installLog_, L"Refusing to download the Core over plain http from %s: use https.",
                    baseAddress_.c_str());
        endInstall(false);
        return;
    }
    zipPath_ = quoraxlib::joinPath(dataDirectory, kPackageName);
    postToFileThread(&CoreInstaller::downloadCore);
}

std::shared_ptr<CoreInstaller::Deletions> CoreInstaller::findOldCores() {
    auto deletions = std::make_shared<Deletions>();
    const tstring dataDirectory = quoraxlib::getDataDirectory();
    tstring currentName;
    const tstring current = getCoreDirectorySetting();
    if (!current.empty()) {
        INSTALL_LOG(installLog_, L"Old core directory is: %s", current.c_str());
        currentName = quoraxlib::splitPath(quoraxlib::normalizePath(current)).second;
        // A configured Core elsewhere is someone's own tree, not an installation of ours.
        const bool ours = !dataDirectory.empty() && quoraxlib::isPathInside(current, dataDirectory) &&
                          quoraxlib::normalizePath(current) != quoraxlib::normalizePath(dataDirectory);
        if (!ours)
            INSTALL_LOG(installLog_, L"Leaving %s alone: it is not inside the data directory.", current.c_str());
        else if (quoraxlib::isDirectory(current) && quoraxlib::normalizePath(current) != installDir_)
            deletions->stack.push_back(current);
    }
    std::vector<tstring> names;
    if (!dataDirectory.empty() && quoraxlib::listChildren(dataDirectory, names)) {
        for (const tstring& name : names) {
            const tstring path = quoraxlib::joinPath(dataDirectory, name);
            if (name.compare(0, 5, L"Core-") != 0 || name == currentName || path == installDir_)
                continue;
            INSTALL_LOG(installLog_, L"Leftover core directory: %s", path.c_str());
            deletions->stack.push_back(path);
        }
    }
    return deletions;
}

void CoreInstaller::deleteOldFiles(const std::shared_ptr<Deletions>& deletions) {
    const std::int64_t started = clock_();
    std::vector<tstring>& stack = deletions->stack;
    while (!stack.empty()) {
        const tstring path = std::move(stack.back());
        stack.pop_back();
        if (!isRealDirectory(path)) {
            if (std::remove(narrow(path).c_str()) != 0)
                INSTALL_LOG(installLog_, L"Failed to remove file \"%s\", %s.", path.c_str(),
                            quoraxlib::systemErrorText().c_str());
        } else {
            std::vector<tstring> children;
            if (!quoraxlib::listChildren(path, children)) {
                INSTALL_LOG(installLog_, L"Unable to list children for directory %s.", path.c_str());
            } else if (children.empty() || deletions->expanded.count(path)) {
                if (std::remove(narrow(path).c_str()) != 0)
                    INSTALL_LOG(installLog_, L"Failed to remove directory \"%s\", %s.", path.c_str(),
                                quoraxlib::systemErrorText().c_str());
                deletions->expanded.erase(path);
            } else {
                deletions->expanded.insert(path);
                stack.push_back(path);
                for (const tstring& child : children)
                    stack.push_back(quoraxlib::joinPath(path, child));
            }
        }
        if (clock_() - started > kSliceMilliseconds)
            break;
    }
    if (!stack.empty()) {
        std::shared_ptr<CoreInstaller> self = shared_from_this();
        if (!engine::postTask(engine::ThreadId::FILE, [self, deletions] { self->deleteOldFiles(deletions); }))
            endInstall(false);
        return;
    }
    INSTALL_LOG(installLog_, L"Finished deleting old Core directories.");
    endInstall(true);
}

void CoreInstaller::downloadCore() {
    assert(engine::currentlyOn(engine::ThreadId::FILE));
    const tstring address = baseAddress_ + L"/" + kPackageName;
    INSTALL_LOG(installLog_, L"Downloading install package: %s", address.c_str());
    auto client = std::make_shared<InstallerRequestClient>(installLog_, shared_from_this());
    if (!client->CreateDestination(zipPath_)) {
        INSTALL_LOG(installLog_, L"Unable to create destination file: %s", zipPath_.c_str());
        client.reset();
        endInstall(false);
        return;
    }
    engine::URLRequestParams params;
    params.url = address;
    params.method = L"GET";
    params.flags |= engine::UR_FLAG_SKIP_CACHE;
    // The request keeps itself and its client alive until it completes.
    if (!engine::URLRequest::create(params, client)) {
        INSTALL_LOG(installLog_, L"Unable to start the download of %s.", address.c_str());
        client.reset();
        endInstall(false);
    }
}

bool CoreInstaller::getCoreZipVersion(Version& version) {
    const engine::StreamReaderRef stream = engine::StreamReader::createForFile(zipPath_);
    if (!stream) {
        INSTALL_LOG(installLog_, L"Unable to open zip file: %s", zipPath_.c_str());
        return false;
    }
    const engine::ZipReaderRef reader = engine::ZipReader::create(stream);
    if (!reader) {
        INSTALL_LOG(installLog_, L"Bad zip file: %s", zipPath_.c_str());
        return false;
    }
    if (!reader->moveToFile(L"version.txt", true))
        return false;
    const std::int64_t size = reader->getFileSize();
    // The size comes from the package: a huge one is refused rather than allocated.
    if (size < 0 || size > kMaxVersionFileBytes || !reader->openFile(std::string())) {
        INSTALL_LOG(installLog_, L"Error reading zip file to check version.");
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::int64_t read = 0;
    while (read < size) {
        const int chunk = reader->readFile(bytes.data() + read, static_cast<std::size_t>(size - read));
        if (chunk <= 0)
            break;
        read += chunk;
    }
    const bool intact = reader->closeFile();
    if (read < size || !intact) {
        INSTALL_LOG(installLog_, L"Error reading zip file to check version.");
        return false;
    }
    if (!parseVersion(quoraxlib::toWide(std::string(bytes.c_str()), true), version))
        return false;
    // An empty version would match any request.
    if (version.empty()) {
        INSTALL_LOG(installLog_, L"The package's version.txt holds no version.");
        return false;
    }
    return true;
}

bool CoreInstaller::packageFitsLimit(engine::ZipReader& zipReader) {
    std::int64_t total = 0;
    for (bool more = zipReader.moveToFirstFile(); more; more = zipReader.moveToNextFile()) {
        total += zipReader.getFileSize();
        if (total > kMaxUnpackedBytes) {
            INSTALL_LOG(installLog_, L"The Core package unpacks to more than %lld bytes: refused.",
                        static_cast<long long>(kMaxUnpackedBytes));
            return false;
        }
    }
    return true;
}

void CoreInstaller::unzipCore() {
    assert(engine::currentlyOn(engine::ThreadId::FILE));
    Version packageVersion;
    if (!getCoreZipVersion(packageVersion)) {
        INSTALL_LOG(installLog_, L"Unable to determine core zp file version.");
        endInstall(false);
        return;
    }
    const tstring versionText = versionToString(packageVersion);
    INSTALL_LOG(installLog_, L"Downloaded version: %s", versionText.c_str());
    if (!requestedVersion_.empty() && !versionsMatch(requestedVersion_, packageVersion)) {
        INSTALL_LOG(installLog_, L"Install failed because downloaded Core zip file was not version %s as requested.",
                    versionToString(requestedVersion_).c_str());
        endInstall(false);
        return;
    }
    installDir_ =
        quoraxlib::joinPath(quoraxlib::getDataDirectory(), quoraxlib::formatString(L"Core-%s", versionText.c_str()));
    // The package is unpacked beside the Core in use, which stays until the new one is in place.
    unpackDir_ = installDir_ + L".partial";
    removeTree(unpackDir_);
    if (!quoraxlib::createDirectoryTree(unpackDir_)) {
        INSTALL_LOG(installLog_, L"Unable to create install directory: %s", unpackDir_.c_str());
        endInstall(false);
        return;
    }
    const engine::StreamReaderRef stream = engine::StreamReader::createForFile(zipPath_);
    if (!stream) {
        INSTALL_LOG(installLog_, L"Unable to open downloaded file: %s", zipPath_.c_str());
        endInstall(false);
        return;
    }
    const engine::ZipReaderRef reader = engine::ZipReader::create(stream);
    if (!reader || !packageFitsLimit(*reader) || !reader->moveToFirstFile()) {
        INSTALL_LOG(installLog_, L"Received error from CefZipReader::MoveToFirstFile.");
        if (reader)
            reader->close();
        endInstall(false);
        return;
    }
    std::shared_ptr<CoreInstaller> self = shared_from_this();
    if (!engine::postTask(engine::ThreadId::FILE, [self, reader] { self->continueUnzip(reader); }))
        endInstall(false);
}

void CoreInstaller::continueUnzip(const engine::ZipReaderRef& zipReader) {
    assert(engine::currentlyOn(engine::ThreadId::FILE));
    const std::int64_t started = clock_();
    for (;;) {
        if (!unzipEntry(*zipReader)) {
            zipReader->close();
            endInstall(false);
            return;
        }
        if (!zipReader->moveToNextFile())
            break;
        if (clock_() - started > kSliceMilliseconds) {
            std::shared_ptr<CoreInstaller> self = shared_from_this();
            if (!engine::postTask(engine::ThreadId::FILE, [self, zipReader] { self->continueUnzip(zipReader); })) {
                zipReader->close();
                endInstall(false);
            }
            return;
        }
    }
    zipReader->close();
    if (!moveIntoPlace() || !writeCoreIni()) {
        endInstall(false);
        return;
    }
    INSTALL_LOG(installLog_, L"Delete old Core directories.");
    deleteOldFiles(findOldCores());
}

bool CoreInstaller::moveIntoPlace() {
    // A Core of the same version (a reinstall) makes way under a leftover's name, deleted below.
    const tstring previous = installDir_ + L".old";
    if (quoraxlib::pathExists(installDir_)) {
        removeTree(previous);
        if (std::rename(narrow(installDir_).c_str(), narrow(previous).c_str()) != 0) {
            INSTALL_LOG(installLog_, L"Unable to move %s aside, %s.", installDir_.c_str(),
                        quoraxlib::systemErrorText().c_str());
            return false;
        }
    }
    if (std::rename(narrow(unpackDir_).c_str(), narrow(installDir_).c_str()) != 0) {
        INSTALL_LOG(installLog_, L"Unable to create install directory: %s, %s.", installDir_.c_str(),
                    quoraxlib::systemErrorText().c_str());
        std::rename(narrow(previous).c_str(), narrow(installDir_).c_str());
        return false;
    }
    unpackDir_.clear();
    return true;
}

bool CoreInstaller::unzipEntry(engine::ZipReader& zipReader) {
    const tstring name = zipReader.getFileName();
    if (!zipReader.openFile(std::string())) {
        INSTALL_LOG(installLog_, L"Unable to open zip entry: %s", name.c_str());
        return false;
    }
    const tstring outPath = quoraxlib::normalizePath(quoraxlib::joinPath(unpackDir_, name));
    // An entry may only write below the install directory: no absolute names, no way up.
    if (name.empty() || quoraxlib::isAbsolutePath(name) || !quoraxlib::isPathInside(outPath, unpackDir_)) {
        INSTALL_LOG(installLog_, L"Refusing zip entry outside the install directory: %s", name.c_str());
        zipReader.closeFile();
        return false;
    }
    if (name.back() == L'/') {
        zipReader.closeFile();
        if (quoraxlib::createDirectoryTree(outPath))
            return true;
        INSTALL_LOG(installLog_, L"Failed to create directory: %s", outPath.c_str());
        return false;
    }
    const bool copied = copyEntry(zipReader, name, outPath);
    const bool intact = zipReader.closeFile();
    if (copied && !intact)
        INSTALL_LOG(installLog_, L"Error reading from zip file: %s", zipPath_.c_str());
    return copied && intact;
}

bool CoreInstaller::copyEntry(engine::ZipReader& zipReader, const tstring& name, const tstring& outPath) {
    const tstring directory = quoraxlib::splitPath(outPath).first;
    if (!quoraxlib::isDirectory(directory) && !quoraxlib::createDirectoryTree(directory)) {
        INSTALL_LOG(installLog_, L"Failed to create directory: %s", directory.c_str());
        return false;
    }
    std::FILE* out = std::fopen(narrow(outPath).c_str(), "wb");
    if (!out) {
        INSTALL_LOG(installLog_, L"Unable to open output file: %s, error %d", outPath.c_str(), errno);
        return false;
    }
    const std::int64_t declared = zipReader.getFileSize();
    std::int64_t written = 0;
    char block[kCopyBlock];
    bool ok = true;
    for (;;) {
        const int read = zipReader.readFile(block, sizeof block);
        if (read < 0) {
            INSTALL_LOG(installLog_, L"Error reading from zip file: %s", zipPath_.c_str());
            ok = false;
            break;
        }
        if (read == 0)
            break;
        written += read;
        if (written > declared) {
            INSTALL_LOG(installLog_, L"Zip entry %s is larger than its declared size.", name.c_str());
            ok = false;
            break;
        }
        if (std::fwrite(block, 1, static_cast<std::size_t>(read), out) < static_cast<std::size_t>(read)) {
            INSTALL_LOG(installLog_, L"Error writing to file: %s", outPath.c_str());
            ok = false;
            break;
        }
    }
    if (std::fclose(out) != 0 && ok) {
        INSTALL_LOG(installLog_, L"Error writing to file: %s", outPath.c_str());
        ok = false;
    }
    // A stored entry that ends early passes the reader's checksum test, which needs every byte.
    if (ok && written != declared) {
        INSTALL_LOG(installLog_, L"Error reading from zip file: %s", zipPath_.c_str());
        ok = false;
    }
    return ok;
}

bool CoreInstaller::writeCoreIni() {
    const std::string location = quoraxlib::toNarrow(installDir_, true);
    const tstring path = getCoreIniPath();
    std::FILE* file = path.empty() ? nullptr : std::fopen(narrow(path).c_str(), "wb");
    if (!file) {
        INSTALL_LOG(installLog_, L"Unable to open file %s, error %d.", path.c_str(), errno);
        return false;
    }
    const std::string content = "[install]\nlocation=" + location + "\n";
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) {
        INSTALL_LOG(installLog_, L"Unable to write file %s, error %d.", path.c_str(), written ? errno : writeError);
        return false;
    }
    return true;
}

void CoreInstaller::endInstall(bool success) {
    if (ended_) {
        INSTALL_LOG(installLog_, L"The install has ended already; not replying again.");
        return;
    }
    ended_ = true;
    if (!unpackDir_.empty())
        removeTree(unpackDir_);
    if (!zipPath_.empty() && quoraxlib::pathExists(zipPath_) && std::remove(narrow(zipPath_).c_str()) != 0)
        INSTALL_LOG(installLog_, L"Unable to delete downloaded install file: %s", zipPath_.c_str());
    INSTALL_LOG(installLog_, success ? L"Install complete - successful." : L"Install complete - failed.");
    if (reply_)
        reply_(success);
}

InstallerRequestClient::InstallerRequestClient(quoraxlib::LogWriter& installLog,
                                               std::shared_ptr<CoreInstaller> installer)
    : installLog_(installLog), installer_(std::move(installer)) {}

InstallerRequestClient::~InstallerRequestClient() {
    if (file_)
        std::fclose(file_);
}

bool InstallerRequestClient::CreateDestination(const tstring& path) {
    file_ = std::fopen(narrow(path).c_str(), "wb");
    if (!file_) {
        INSTALL_LOG(installLog_, L"Failed to open destination file for Core download: %s, error %d.", path.c_str(),
                    errno);
        return false;
    }
    return true;
}

void InstallerRequestClient::OnDownloadData(const engine::URLRequestRef& request, const void* data,
                                            std::size_t length) {
    if (length == 0 || !file_ || !success_)
        return;
    if (std::fwrite(data, 1, length, file_) < length) {
        INSTALL_LOG(installLog_, L"Error writing file to disk, errno %d.", errno);
        success_ = false;
        request->cancel();
    }
}

void InstallerRequestClient::OnRequestComplete(const engine::URLRequestRef& request) {
    assert(engine::currentlyOn(engine::ThreadId::FILE));
    const engine::URLRequestStatus status = request->getRequestStatus();
    if (status == engine::URLRequestStatus::Success) {
        const int code = request->getResponseStatus();
        if (code != 200) {
            success_ = false;
            INSTALL_LOG(installLog_, L"Got response status code: %d", code);
        }
    } else {
        success_ = false;
        switch (status) {
            case engine::URLRequestStatus::Unknown: INSTALL_LOG(installLog_, L"Request status: UR_UNKNOWN"); break;
            case engine::URLRequestStatus::IOPending: INSTALL_LOG(installLog_, L"Request status: UR_IO_PENDING"); break;
            case engine::URLRequestStatus::Canceled: INSTALL_LOG(installLog_, L"Request status: UR_CANCELED"); break;
            case engine::URLRequestStatus::Failed: INSTALL_LOG(installLog_, L"Request status: UR_FAILED"); break;
            default: INSTALL_LOG(installLog_, L"Request status: %d", static_cast<int>(status)); break;
        }
        if (status == engine::URLRequestStatus::Canceled || status == engine::URLRequestStatus::Failed)
            INSTALL_LOG(installLog_, L"Download failed, error code: %d", request->getRequestError());
    }
    // Bytes still in the stream's buffer reach the disk here; a failure is a failed download.
    if (file_ && std::fclose(file_) != 0 && success_) {
        INSTALL_LOG(installLog_, L"Error writing file to disk, errno %d.", errno);
        success_ = false;
    }
    file_ = nullptr;
    INSTALL_LOG(installLog_, L"Download complete, success = %s", success_ ? L"true" : L"false");
    if (success_)
        installer_->postToFileThread(&CoreInstaller::unzipCore);
    else
        installer_->endInstall(false);
}

bool InstallerRequestClient::GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&,
                                                const std::wstring&, std::wstring&, std::wstring&) {
    QLOG(L"InstallerRequestClient::GetAuthCredentials called - returning failure.");
    return false;
}

}  // namespace install

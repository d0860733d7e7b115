// The program's side of a Core installation: download the package next to the UI's address,
// check its version.txt, unpack it beside the Core in use, move it into "Core-<version>" in the
// data directory, point core.ini at it, delete the older installations and reply. A failure at
// any step before core.ini is written leaves the Core in use as it was. The package comes only
// over https, the pavo scheme or plain http from this machine. Every step is written to the install log
// of its own. After start() (UI thread) the work runs as slices of at most about 250 ms on the
// engine's FILE thread, one at a time, so the installer needs no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/check_version.h"
#include "engine/url_request.h"
#include "engine/zip_reader.h"
#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

namespace install {

// False for plain http to another machine, where anyone on the way could hand over a Core of
// their own; https, the pavo scheme and http to a loopback host pass.
bool isTamperProofAddress(const quoraxlib::tstring& baseAddress);

class CoreInstaller : public std::enable_shared_from_this<CoreInstaller> {
public:
    // Called once, on the FILE thread, with the outcome.
    using ReplySender = std::function<void(bool success)>;
    // A millisecond tick counter; the slices measure their time with it.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t kSliceMilliseconds = 250;
    // Larger packages are refused before anything is unpacked.
    static constexpr std::int64_t kMaxUnpackedBytes = std::int64_t(2) << 30;
    // A version.txt past this size cannot hold a version text alone.
    static constexpr std::int64_t kMaxVersionFileBytes = std::int64_t{64} * 1024;

    CoreInstaller(const quoraxlib::tstring& baseAddress, const quoraxlib::tstring& version, ReplySender reply,
                  Clock clock = steadyMilliseconds);
    ~CoreInstaller();
    CoreInstaller(const CoreInstaller&) = delete;
    CoreInstaller& operator=(const CoreInstaller&) = delete;

    // On the thread that received the request. The first deletion slice runs here.
    void start();

    static std::int64_t steadyMilliseconds();

private:
    friend class InstallerRequestClient;

    // Paths still to delete, last in first out, and the directories already opened up once:
    // a directory that still has children on its second visit could not be emptied.
    struct Deletions {
        std::vector<quoraxlib::tstring> stack;
        std::set<quoraxlib::tstring> expanded;
    };

    std::shared_ptr<Deletions> findOldCores();
    void deleteOldFiles(const std::shared_ptr<Deletions>& deletions);
    void downloadCore();
    bool getCoreZipVersion(Version& version);
    void unzipCore();
    void continueUnzip(const engine::ZipReaderRef& zipReader);
    bool unzipEntry(engine::ZipReader& zipReader);
    bool copyEntry(engine::ZipReader& zipReader, const quoraxlib::tstring& name, const quoraxlib::tstring& outPath);
    bool packageFitsLimit(engine::ZipReader& zipReader);
    // The unpacked folder becomes installDir_; an earlier folder of that name is moved aside.
    bool moveIntoPlace();
    bool writeCoreIni();
    void endInstall(bool success);
    // Posts the member to the FILE thread, keeping this installer alive until it has run.
    void postToFileThread(void (CoreInstaller::*step)());

    quoraxlib::LogWriter installLog_;
    quoraxlib::tstring baseAddress_;
    Version requestedVersion_;
    quoraxlib::tstring zipPath_;
    quoraxlib::tstring installDir_;
    quoraxlib::tstring unpackDir_;  // while unpacking; removed when the install fails
    ReplySender reply_;
    Clock clock_;
    bool ended_ = false;
};

// Receives the package into its destination file. Its calls arrive on the FILE thread, where
// the download was started.
class InstallerRequestClient final : public engine::URLRequestClient {
public:
    InstallerRequestClient(quoraxlib::LogWriter& installLog, std::shared_ptr<CoreInstaller> installer);
    ~InstallerRequestClient() override;
    InstallerRequestClient(const InstallerRequestClient&) = delete;
    InstallerRequestClient& operator=(const InstallerRequestClient&) = delete;

    // Opens path for binary writing, replacing an earlier file.
    bool CreateDestination(const quoraxlib::tstring& path);

    void OnRequestComplete(const engine::URLRequestRef& request) override;
    void OnDownloadData(const engine::URLRequestRef& request, const void* data, std::size_t length) override;
    // The package is fetched without credentials.
    bool GetAuthCredentials(bool isProxy, const std::wstring& host, int port, const std::wstring& realm,
                            const std::wstring& scheme, std::wstring& username, std::wstring& password) override;

private:
    quoraxlib::LogWriter& installLog_;  // the installer's, alive as long as installer_
    std::shared_ptr<CoreInstaller> installer_;
    std::FILE* file_ = nullptr;
    bool success_ = true;
};

}  // namespace install

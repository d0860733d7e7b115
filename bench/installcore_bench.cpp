// Unpacking a 100 MB Core package of mixed files: the installer's MB/s against `unzip -q` of the
// same file into an empty directory, in the same run. The installer runs for real on the
// engine's threads, fetching the package through the pavo scheme; its unpacking time is the
// whole installation less the same installation stopped right after the version check.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "browser/PavoSchemeHandlerFactory.h"
#include "engine/tasks.h"
#include "engine/webkit/tasks_glib.h"
#include "engine/webkit/url_request_schemes.h"
#include "install/installcore.h"
#include "quoraxlib/directories.h"
#include "tests/install/ZipBuilder.h"

using namespace browser;
using namespace install;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Source-like text, Python-like bytecode noise and incompressible data, in many sizes.
std::vector<ZipEntry> mixedPackage(std::size_t& totalBytes) {
    std::mt19937 random(7);
    std::vector<ZipEntry> entries{{"version.txt", "1.0.0\n"}};
    const std::string line = "    def handle(self, message, folder, count):  # keep the UI in step\n";
    auto text = [&](std::size_t size) {
        std::string content;
        while (content.size() < size)
            content += line.substr(random() % 20);
        content.resize(size);
        return content;
    };
    auto noise = [&](std::size_t size, unsigned alphabet) {
        std::string content(size, '\0');
        for (char& c : content)
            c = static_cast<char>(random() % alphabet);
        return content;
    };
    totalBytes = 0;
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"Code/quorax/small/m" + std::to_string(i) + ".py", text(1000 + random() % 6000)});
    for (int i = 0; i < 300; ++i)
        entries.push_back({"Python/Lib/medium/m" + std::to_string(i) + ".pyc", noise(40000 + random() % 80000, 64)});
    for (int i = 0; i < 150; ++i)
        entries.push_back({"Code/quorax/large/l" + std::to_string(i) + ".py", text(150000 + random() % 100000)});
    for (int i = 0; i < 8; ++i)
        entries.push_back({"Python/DLLs/lib" + std::to_string(i) + ".so", noise(4 * 1024 * 1024, 256)});
    for (const ZipEntry& entry : entries)
        totalBytes += entry.content.size();
    return entries;
}

// One installation from the UI thread; returns when the installer is gone.
bool installOnce(const std::wstring& base, const std::wstring& version) {
    auto replied = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = replied->get_future();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    engine::postTask(engine::ThreadId::UI, [base, version, replied, token]() mutable {
        auto installer =
            std::make_shared<CoreInstaller>(base, version, [replied, token](bool ok) { replied->set_value(ok); });
        token.reset();
        installer->start();
    });
    token.reset();
    const bool ok = outcome.get();
    while (!alive.expired())
        std::this_thread::yield();
    return ok;
}

template <class Run>
double best(int rounds, Run run) {
    double fastest = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto started = Clock::now();
        run();
        fastest = std::min(fastest, seconds(Clock::now() - started));
    }
    return fastest;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/pavo-installbench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path root = pattern;
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    fs::create_directories(root / "home");
    fs::create_directories(root / "data");
    quoraxlib::resetWritableDirectory();

    const std::string dist =
        quoraxlib::toNarrow(quoraxlib::getModuleDirectory(), true) + "/dist/" + root.filename().string();
    fs::create_directories(dist);
    const std::string package = dist + "/corepkg-win32.zip";
    std::size_t totalBytes = 0;
    if (!writeZip(package, mixedPackage(totalBytes))) {
        std::fprintf(stderr, "Unable to write the package.\n");
        return 1;
    }
    const double megabytes = static_cast<double>(totalBytes) / (1024.0 * 1024.0);

    engine::webkit::WorkerThread ui(engine::ThreadId::UI, L"BenchUI");
    engine::webkit::WorkerThread io(engine::ThreadId::IO, L"BenchIO");
    engine::webkit::WorkerThread file(engine::ThreadId::FILE, L"BenchFile");
    if (!ui.start() || !io.start() || !file.start())
        return 1;
    engine::webkit::setRequestScheme(L"pavo", std::make_shared<PavoSchemeHandlerFactory>());
    const std::wstring base = L"pavo://resources/" + quoraxlib::toWide(root.filename().string(), true);

    const int rounds = 3;
    const double unzipTool = best(rounds, [&] {
        fs::remove_all(root / "unzip");
        fs::create_directories(root / "unzip");
        const std::string command = "unzip -q '" + package + "' -d '" + (root / "unzip").string() + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "unzip failed\n");
    });
    bool installed = true;
    const double whole = best(rounds, [&] { installed = installOnce(base, L"1.0") && installed; });
    const double stopped = best(rounds, [&] { installOnce(base, L"9.9"); });
    const double unpacking = whole - stopped;

    file.stop();
    io.stop();
    ui.stop();
    fs::remove_all(root);
    fs::remove_all(dist);
    if (!installed) {
        std::fprintf(stderr, "The installation failed.\n");
        return 1;
    }
    const double ours = megabytes / unpacking;
    const double theirs = megabytes / unzipTool;
    std::printf("installcore unpack: %.1f MB in %.3f s = %.1f MB/s (download and checks %.3f s of %.3f s)\n", megabytes,
                unpacking, ours, stopped, whole);
    std::printf("unzip -q baseline:  %.1f MB in %.3f s = %.1f MB/s\n", megabytes, unzipTool, theirs);
    std::printf("ratio against unzip -q: %.2f (goal 1.5)\n", ours / theirs);
    return 0;
}

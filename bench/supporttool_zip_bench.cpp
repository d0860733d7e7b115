// MB/s of the support tool's log archive (collecting and zipping a data directory of 200 MB of
// log files) against `zip -q -r -6` of the same files, in the same run, best of three each.
// Goal: a ratio of at least 1.1.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quoraxlib/text.h"
#include "supporttool/LogArchive.h"
#include "supporttool/jobs.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTotalBytes = 200u << 20;
constexpr int kFiles = 40;
constexpr int kRepeats = 3;

// Lines shaped like the log writer's, with varying numbers, so that they compress like real logs.
void writeLogFile(const fs::path& path, std::size_t bytes, std::mt19937& random) {
    static const char* const kTexts[] = {
        "CoreObject, CoreObject::sendMessage (%d): Sent message %d of %d bytes.",
        "PavoCefHandler, PavoCefHandler::OnLoadEnd (%d): Load ended with status %d after %d ms.",
        "pavocore, pavocore::receive (%d): Queue 0x%x has %d waiting messages.",
        "installcore, CoreInstaller::step (%d): Unpacked %d of %d entries.",
        "directories, getWritableDirectory (%d): Using writable directory /home/user%d/.local/share (%d).",
    };
    static const char* const kThreads[] = {"main", "PavoCore", "PavoReceive", "0x1f3a"};
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    char text[256];
    while (written < bytes) {
        const unsigned ms = random() % 86400000;
        std::snprintf(text, sizeof text, kTexts[random() % std::size(kTexts)], static_cast<int>(random() % 2000),
                      static_cast<int>(random() % 100000), static_cast<int>(random() % 65536));
        char prefix[96];
        std::snprintf(prefix, sizeof prefix, "[12/%02u/2025 %02u:%02u:%02u.%03u +100 >%s] ", 1 + ms % 28, ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000, kThreads[random() % std::size(kThreads)]);
        char line[400];
        const int length = std::snprintf(line, sizeof line, "%s%s\r\n", prefix, text);
        out.write(line, length);
        written += static_cast<std::size_t>(length);
    }
}

double seconds(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timeTool(const fs::path& data, const fs::path& zip) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<quoraxlib::tstring> files;
    if (!supporttool::collectLogFiles(quoraxlib::toWide(data.string(), true), files) ||
        supporttool::writeArchive(quoraxlib::toWide(data.string(), true), files,
                                  quoraxlib::toWide(zip.string(), true)) != 0) {
        std::fprintf(stderr, "the tool's archive failed\n");
        std::exit(1);
    }
    return seconds(start);
}

double timeZip(const fs::path& data, const fs::path& zip) {
    fs::remove(zip);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(data.c_str()) == 0)
            ::execlp("zip", "zip", "-q", "-r", "-6", zip.c_str(), ".", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
    return seconds(start);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "pavo-zip-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    const fs::path data = root / "Data";
    std::mt19937 random(20251224);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path directory = i % 4 == 0 ? data : data / ("sub" + std::to_string(i % 4));
        fs::create_directories(directory);
        writeLogFile(directory / ("pavo-" + std::to_string(i) + ".log"), kTotalBytes / kFiles, random);
    }
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (entry.is_regular_file())
            total += entry.file_size();
    const double megabytes = static_cast<double>(total) / (1 << 20);

    double tool = 1e30, zip = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        zip = std::min(zip, timeZip(data, root / "zip.zip"));
        tool = std::min(tool, timeTool(data, root / "tool.zip"));
    }
    std::printf("supporttool_zip_bench: %.0f MB of logs in %d files\n", megabytes, kFiles);
    std::printf("  pavo-support-tool archive   %7.1f MB/s  (%ju bytes)\n", megabytes / tool,
                static_cast<std::uintmax_t>(fs::file_size(root / "tool.zip")));
    std::printf("  zip -q -r -6 (baseline)     %7.1f MB/s  (%ju bytes)\n", megabytes / zip,
                static_cast<std::uintmax_t>(fs::file_size(root / "zip.zip")));
    std::printf("  ratio vs zip -6: %.2f (goal 1.10)\n", zip / tool);
    fs::remove_all(root);
    return 0;
}

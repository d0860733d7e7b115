// Lines per second of the log writer for a 90-byte message, from 1 and 8 threads, against
// spdlog's rotating file sink flushed after every line and a plain write() of the same bytes.
// Each contender appends to its own file in a fresh directory and rolls over at 2 MiB.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "quoraxlib/Thread.h"
#include "quoraxlib/log.h"

namespace {

constexpr int kLinesPerRun = 400000;
constexpr int kRepeats = 5;
constexpr std::size_t kMaxSize = 2097152;
constexpr std::size_t kKeep = 5;

const std::wstring message(90, L'm');

// Lines per second of the best of kRepeats runs; each thread writes its share.
double linesPerSecond(int threads, const std::function<void()>& setUp, const std::function<void()>& writeOne,
                      const std::function<void()>& tearDown) {
    double best = 0;
    for (int r = 0; r < kRepeats; ++r) {
        setUp();
        const int perThread = kLinesPerRun / threads;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int n = 0; n < perThread; ++n)
                    writeOne();
            });
        for (std::thread& worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tearDown();
        best = std::max(best, perThread * threads / seconds);
    }
    return best;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/pavo-log-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const auto fresh = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove(entry.path());
    };

    // The bytes our writer puts into the file for one line, for the plain write() baseline.
    std::string line;
    quoraxlib::appendLogLine(line, quoraxlib::currentLogTime(), quoraxlib::Thread::currentThreadName(), message);

    quoraxlib::LogWriter writer;
    writer.setPath((dir / "pavo.log").wstring());
    writer.setMaxSize(static_cast<std::int32_t>(kMaxSize));
    writer.setKeepCount(static_cast<std::int32_t>(kKeep));

    std::shared_ptr<spdlog::logger> logger;
    const std::string narrowMessage(message.begin(), message.end());
    int raw = -1;

    std::printf("log writer, %d lines of a %zu-byte message (%zu bytes a line), best of %d\n", kLinesPerRun,
                message.size(), line.size(), kRepeats);
    for (int threads : {1, 8}) {
        const double ours = linesPerSecond(
            threads, [&] { fresh(), writer.open(); }, [&] { writer.writeLine(message); }, [&] { writer.close(); });
        const double spd = linesPerSecond(
            threads,
            [&] {
                fresh();
                auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / "spdlog.log").string(),
                                                                                   kMaxSize, kKeep);
                logger = std::make_shared<spdlog::logger>("bench", sink);
                logger->set_pattern("[%m/%d/%Y %H:%M:%S.%e %z >%t] %v");
                logger->flush_on(spdlog::level::trace);
            },
            [&] { logger->info(narrowMessage); }, [&] { logger.reset(); });
        const double plain = linesPerSecond(
            threads,
            [&] {
                fresh();
                raw = ::open((dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            },
            [&] {
                if (::write(raw, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    std::abort();
            },
            [&] { ::close(raw); });
        std::printf(
            "%d thread%s: ours %.0f lines/s, spdlog %.0f, write() %.0f; ratio %.2f of spdlog (goal 0.70), "
            "%.2f of write() (goal 0.60)\n",
            threads, threads == 1 ? "" : "s", ours, spd, plain, ours / spd, ours / plain);
    }
    std::filesystem::remove_all(dir);
    return 0;
}

// formatString for a result of 255 units (one attempt, nothing grown) and of 256 (a second
// attempt with 512), against a plain swprintf into a caller's buffer.
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "quoraxlib/text.h"

namespace {

void formatStringOf(benchmark::State& state) {
    const std::wstring argument(static_cast<std::size_t>(state.range(0)), L'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(quoraxlib::formatString(L"%s", argument.c_str()));
}
BENCHMARK(formatStringOf)->Arg(255)->Arg(256);

void plainSwprintfOf(benchmark::State& state) {
    const std::wstring argument(static_cast<std::size_t>(state.range(0)), L'x');
    wchar_t buffer[512];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::swprintf(buffer, 512, L"%ls", argument.c_str()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(plainSwprintfOf)->Arg(255);

// The console table, and each run's time per iteration kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double plain = reporter.nanoseconds["plainSwprintfOf/255"];
    if (plain > 0)
        std::printf(
            "format_bench ratios against a plain swprintf of 255 units: formatString 255 units %.2fx, "
            "256 units (grown once) %.2fx\n",
            reporter.nanoseconds["formatStringOf/255"] / plain, reporter.nanoseconds["formatStringOf/256"] / plain);
    return 0;
}

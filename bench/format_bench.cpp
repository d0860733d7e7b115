// formatString for a result of 255 units (one attempt, nothing grown) and of 256 (a second
// attempt with 512), against a plain swprintf into a caller's buffer.
#include <cwchar>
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

}  // namespace

BENCHMARK_MAIN();

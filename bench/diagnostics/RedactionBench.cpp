// Cost of redacting one typical log line, which the log queue pays per line.
#include "diagnostics/DiagnosticRedactor.h"

#include <benchmark/benchmark.h>

using sv::diagnostics::DiagnosticRedactor;

static void BM_RedactTypicalLine(benchmark::State& state) {
    const std::string line = "transport connected to 192.168.2.14:9000 (usb 00008030001a2b3c4d5e6f7a), ping 12 ms";
    // DoNotOptimize keeps the compiler from discarding the unused result. This line carries an
    // address and a device identifier.
    for (auto _ : state) benchmark::DoNotOptimize(DiagnosticRedactor::redact(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedactTypicalLine);

// The counterpart with no address or identifier in the text; comparing the two shows what such
// content adds to the cost.
static void BM_RedactPlainLine(benchmark::State& state) {
    const std::string line = "capture stream stopped; rebuilding in 5 seconds";
    for (auto _ : state) benchmark::DoNotOptimize(DiagnosticRedactor::redact(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedactPlainLine);

BENCHMARK_MAIN();

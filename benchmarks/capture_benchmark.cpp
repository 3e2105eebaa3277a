// The whole capture export on the simulated bench: arming, the poll, the
// FIFO read-out in 4096-byte blocks, the split and the conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "sim_bench_fixture.hpp"

namespace {

using omra::benchmarks::BoundSimBench;

void runCaptures(benchmark::State &state, bool withSignal) {
    const auto pairs = static_cast<std::uint32_t>(state.range(0));
    BoundSimBench bound("capture-only");
    auto &sim = bound.sim;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    if (omraSearchBoard(&fpga, &fifo, &converter, &deviceType) != 0) {
        state.SkipWithError("no capture board on the bench");
        return;
    }
    if (!withSignal) {
        // The capture memory keeps what it holds: only the library's work is left.
        sim.parts.capture->source = nullptr;
        sim.parts.capture->memory.assign(std::size_t(pairs) * 4, 0x5A);
    }
    std::vector<std::uint16_t> ch0(pairs), ch1(pairs);
    for (auto _ : state) {
        const std::int32_t status =
            omraSetVraxAcquisitionMode(fpga, fifo, pairs, 0, 0, 0, 27, ch0.data(), ch1.data());
        if (status != 0) {
            state.SkipWithError(("capture failed: " + std::to_string(status)).c_str());
            break;
        }
        benchmark::DoNotOptimize(ch0.data());
        state.PauseTiming();
        sim.bench.clearLog();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * pairs);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * pairs * 4);
    // Working buffers of one capture: raw bytes and the two raw-word channels.
    state.counters["buffer_MiB"] = double(pairs) * 8 / (1024.0 * 1024.0);
}

void BM_CaptureExport(benchmark::State &state) { runCaptures(state, true); }
void BM_CaptureExportLibraryOnly(benchmark::State &state) { runCaptures(state, false); }

BENCHMARK(BM_CaptureExport)->Arg(1025)->Arg(65536)->Arg(4194304)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureExportLibraryOnly)
    ->Arg(1025)
    ->Arg(65536)
    ->Arg(4194304)
    ->Unit(benchmark::kMillisecond);

}  // namespace

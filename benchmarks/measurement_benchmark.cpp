// A whole converter test on the simulated bench against the captures alone:
// what the measurement adds to the capture (analysis of every trial, results
// rows) is the difference of the two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "omra/measurement.hpp"
#include "omra/omra.h"
#include "sim_bench_fixture.hpp"

namespace {

using omra::benchmarks::BoundSimBench;

namespace ms = omra::measurement;

// Both the test plan and the captures-only loop take this count, so the two runs ask for the same
// number of captures and their times can be subtracted.
constexpr unsigned trials = 4;

ms::TestSettings settings(std::int32_t samples, bool averaged) {
    ms::TestSettings s;
    s.deviceName = "ADC";
    s.values = StoreSettings{12, 10000000, 1000000, samples, 0, 0, 1, 0, averaged ? 1 : 0, trials, 0};
    return s;
}

// The test as `omra test` runs it: search, captures, analysis, rows, close.
void testRun(benchmark::State &state, bool averaged) {
    BoundSimBench bound("both");
    auto &sim = bound.sim;
    // The captures-only run sets the same noise, so the simulated source has like work in both and
    // its cost drops out of the difference.
    for (auto &t : sim.parts.source->tone) t.noiseRmsLsb = 0.5;
    ms::TestOptions options;
    options.resultsPath = "results.txt";
    const ms::TestPlan plan = ms::planTest(settings(std::int32_t(state.range(0)), averaged), options);
    ms::TestCallbacks callbacks;
    // Puts each source tone on the finHz of the plan being run, so the frequency is not repeated
    // here. It holds sim by reference, so bound must outlive the runTest calls.
    callbacks.beforeCaptures = [&](const ms::TestPlan &p, std::uint8_t) {
        for (auto &t : sim.parts.source->tone) t.frequencyHz = p.finHz;
    };
    for (auto _ : state) {
        // A MeasurementError becomes a skipped benchmark with its message; uncaught, it would end
        // the whole benchmark program.
        try {
            benchmark::DoNotOptimize(ms::runTest(plan, options, callbacks));
        } catch (const ms::MeasurementError &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * trials);
}

// The same search, captures and close, and nothing else.
void capturesOnly(benchmark::State &state) {
    BoundSimBench bound("both");
    auto &sim = bound.sim;
    for (auto &t : sim.parts.source->tone) t.noiseRmsLsb = 0.5;
    const auto pairs = std::uint32_t(state.range(0));
    std::vector<std::uint16_t> ch0(pairs), ch1(pairs);
    for (auto _ : state) {
        std::uint32_t fpga = 0, converter = 0;
        void *fifo = nullptr;
        std::uint8_t deviceType = 0;
        std::int32_t status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
        // The search's status gates the loop: after a failed search no capture is made, and the
        // first failed capture ends the rest.
        for (unsigned t = 0; t < trials && status == 0; ++t)
            status = omraSetVraxAcquisitionMode(fpga, fifo, pairs, 0, 0, 0, deviceType, ch0.data(), ch1.data());
        // Closing comes before the status check, so a failed capture does not leave the boards
        // open when the loop breaks.
        omraCloseBoard(fpga, fifo, converter);
        if (status != 0) {
            state.SkipWithError(("capture failed: " + std::to_string(status)).c_str());
            break;
        }
    }
    // Counts sample pairs as testRun does: 65536 pairs in 4 trials are 262144 items an iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * trials);
}

void BM_TestRun_RowPerTrial(benchmark::State &state) { testRun(state, false); }
void BM_TestRun_Averaged(benchmark::State &state) { testRun(state, true); }
void BM_TestRun_CapturesOnly(benchmark::State &state) { capturesOnly(state); }

}  // namespace

BENCHMARK(BM_TestRun_RowPerTrial)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestRun_Averaged)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestRun_CapturesOnly)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

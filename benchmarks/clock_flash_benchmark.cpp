// The divider search at its worst case, and programming a whole flash image
// on the simulated bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/config_flash.hpp"
#include "capture/divider_search.hpp"
#include "sim/presets.hpp"

namespace {

using namespace omra;

// 1234 in the low window: the divider pair fits (M 2, D 50) but no N does,
// so the feedback search runs through all 262143 values before giving 212.
void DividerSearchNoFeedback(benchmark::State &state) {
    for (auto _ : state) {
        capture::DividerSetting s{};
        std::uint32_t rate = 1234;
        benchmark::DoNotOptimize(rate);
        benchmark::DoNotOptimize(capture::searchDividers(rate, 0, &s));
    }
}
BENCHMARK(DividerSearchNoFeedback);

// A rate that finds N at once, for comparison.
void DividerSearchFound(benchmark::State &state) {
    for (auto _ : state) {
        capture::DividerSetting s{};
        std::uint32_t rate = 10000;
        benchmark::DoNotOptimize(rate);
        benchmark::DoNotOptimize(capture::searchDividers(rate, 0, &s));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(DividerSearchFound);

// A full 16 MiB image: erase, 65536 pages, end, re-initialisation. Wall time
// is the library's work plus the bench's bookkeeping; the chip's busy times
// pass in virtual time only.
void ProgramWholeFlash(benchmark::State &state) {
    std::vector<std::uint8_t> image(capture::flashCapacity);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 13 + (i >> 9));
    const std::size_t pages = image.size() / capture::flashPageSize;
    std::uint64_t virtualUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<sim::Bench>("capture-only");
        auto &chip = bench->bench.chips.at(bench->parts.captureChip);
        std::uint32_t handle = 0;
        bench->bench.openByNameAndLocation(chip.spiName.c_str(), chip.locationA, &handle);
        CaptureBoardState board;
        Devices d{bench->bench, bench->bench, bench->bench, board};
        const std::uint64_t startUs = bench->bench.nowUs();
        state.ResumeTiming();

        if (capture::programFlashImage(d, handle, image.data(), image.size()) != 0)
            state.SkipWithError("programming failed");

        state.PauseTiming();
        virtualUs += bench->bench.nowUs() - startUs;
        bench.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * pages));
    state.SetBytesProcessed(std::int64_t(state.iterations() * image.size()));
    state.counters["virtual_s"] = double(virtualUs) / 1e6 / double(state.iterations());
}
BENCHMARK(ProgramWholeFlash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

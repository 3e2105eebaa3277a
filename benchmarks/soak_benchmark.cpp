// A thousand captures and a thousand reads of every converter register on
// one simulated bench, with the process's memory and open files measured
// after a few warm-up rounds and again at the end: a steady library ends
// where it started. Once on a bench whose records the benchmark drops each
// round (what the library holds), once on each host platform by name, as a
// long-running host binds it (what the library and the bench hold).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "footprint.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim_bench_fixture.hpp"

namespace {

using omra::benchmarks::BoundSimBench;
using omra::benchmarks::ScratchDir;
using omra::benchmarks::soak;

constexpr int soakRounds = 1000;
constexpr std::uint32_t soakPairs = 4096;
// Rounds before the first measurement: buffers, trace file and the bench's
// record vectors reach their working size.
constexpr int warmUpRounds = 50;

// The bound bench's boards, and one round on them: a capture and a read of
// every converter register.
struct SoakBoards {
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    std::vector<std::uint16_t> ch0 = std::vector<std::uint16_t>(soakPairs);
    std::vector<std::uint16_t> ch1 = std::vector<std::uint16_t>(soakPairs);
    std::uint8_t registers[61] = {};

    bool search() { return omraSearchBoard(&fpga, &fifo, &converter, &deviceType) == 0; }
    bool round() {
        const std::int32_t captured = omraSetVraxAcquisitionMode(fpga, fifo, soakPairs, 0, 0, 0,
                                                                 deviceType, ch0.data(), ch1.data());
        const std::int32_t read = omraADCReadAllRegisters(converter, registers);
        benchmark::DoNotOptimize(ch0.data());
        benchmark::DoNotOptimize(registers);
        return captured == 0 && read == 0;
    }
    ~SoakBoards() { omraCloseBoard(fpga, fifo, converter); }
};

void BM_SoakCapturesAndReadAlls(benchmark::State &state) {
    BoundSimBench bound("both", "omra-soak-");
    auto &sim = bound.sim;
    SoakBoards boards;
    if (!boards.search()) {
        state.SkipWithError("the bench's boards were not found");
        return;
    }
    // The bench records every call and every access; the soak measures what
    // the library holds, so the records and their room go after each round.
    auto forgetRecords = [&] {
        sim.bench.log = {};
        sim.parts.capture->captures = {};
        sim.parts.capture->readouts = {};
        sim.parts.fpga->accesses = {};
        sim.parts.converter->readAddresses = {};
        sim.parts.converter->writes = {};
    };
    soak(state, warmUpRounds, soakRounds, [&] {
        const bool ok = boards.round();
        forgetRecords();
        return ok;
    });
}

BENCHMARK(BM_SoakCapturesAndReadAlls)->Iterations(1)->Unit(benchmark::kSecond);

// The platform as a long-running host binds it, its records bounded by the
// platform itself.
void BM_SoakOnPlatform(benchmark::State &state, const char *platform) {
    ScratchDir dir("omra-soak-");
    if (omra::bindPlatform(std::string_view(platform)) != OMRA_OK) {
        state.SkipWithError("no such platform");
        return;
    }
    {
        SoakBoards boards;
        if (boards.search())
            // Enough rounds for the bench's bounded records to fill up.
            soak(state, 10 * warmUpRounds, soakRounds, [&] { return boards.round(); });
        else
            state.SkipWithError("the bench's boards were not found");
    }
    omra::unbindPlatform();
}

BENCHMARK_CAPTURE(BM_SoakOnPlatform, sim, "sim")->Iterations(1)->Unit(benchmark::kSecond);
#if !defined(_WIN32)
BENCHMARK_CAPTURE(BM_SoakOnPlatform, ftdi_emu, "ftdi-emu")->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace

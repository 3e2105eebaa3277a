// A thousand captures and a thousand reads of every converter register on
// one simulated bench, with the process's memory and open files measured
// after a few warm-up rounds and again at the end: a steady library ends
// where it started.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "sim_bench_fixture.hpp"

namespace {

using omra::benchmarks::BoundSimBench;

constexpr int soakRounds = 1000;
constexpr std::uint32_t soakPairs = 4096;
// Rounds before the first measurement: buffers, trace file and the bench's
// record vectors reach their working size.
constexpr int warmUpRounds = 50;

struct Footprint {
    double residentKiB;   // resident set, as the system counts it
    // Bytes the allocator counts as handed out. Its per-thread cache keeps a
    // few freed blocks of each size (the trace file's FILE among them) on
    // that count, so a steady run may end a KiB or so above its start; a
    // leak grows with the rounds.
    double heapKiB;
    double openFiles;
};

Footprint footprint() {
    Footprint f{};
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.residentKiB = std::stod(line.substr(6));
    f.heapKiB = double(mallinfo2().uordblks) / 1024.0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++f.openFiles;
    return f;
}

void BM_SoakCapturesAndReadAlls(benchmark::State &state) {
    BoundSimBench bound("both", "omra-soak-");
    auto &sim = bound.sim;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    if (omraSearchBoard(&fpga, &fifo, &converter, &deviceType) != 0) {
        state.SkipWithError("the bench's boards were not found");
        return;
    }
    std::vector<std::uint16_t> ch0(soakPairs), ch1(soakPairs);
    std::uint8_t registers[61];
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
    auto round = [&] {
        const std::int32_t captured =
            omraSetVraxAcquisitionMode(fpga, fifo, soakPairs, 0, 0, 0, deviceType, ch0.data(), ch1.data());
        const std::int32_t read = omraADCReadAllRegisters(converter, registers);
        benchmark::DoNotOptimize(ch0.data());
        benchmark::DoNotOptimize(registers);
        forgetRecords();
        return captured == 0 && read == 0;
    };

    for (auto _ : state) {
        state.PauseTiming();
        bool ok = true;
        for (int i = 0; i < warmUpRounds && ok; ++i) ok = round();
        (void)footprint();  // its own first use allocates for good
        const Footprint start = footprint();
        state.ResumeTiming();
        for (int i = 0; i < soakRounds && ok; ++i) ok = round();
        state.PauseTiming();
        const Footprint end = footprint();
        if (!ok) {
            state.SkipWithError("a capture or a read-all failed");
            break;
        }
        state.counters["resident_start_KiB"] = start.residentKiB;
        state.counters["resident_end_KiB"] = end.residentKiB;
        state.counters["heap_start_KiB"] = start.heapKiB;
        state.counters["heap_end_KiB"] = end.heapKiB;
        state.counters["open_files_start"] = start.openFiles;
        state.counters["open_files_end"] = end.openFiles;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * soakRounds);
}

BENCHMARK(BM_SoakCapturesAndReadAlls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

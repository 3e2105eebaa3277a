// What a process holds, for the soak benchmarks: its resident set, the heap
// the allocator has handed out and its open files, taken after a warm-up and
// again after the rounds measured.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <string>

namespace omra::benchmarks {

struct Footprint {
    double residentKiB;   // resident set, as the system counts it
    // Bytes the allocator counts as handed out. Its per-thread cache keeps a
    // few freed blocks of each size (the trace file's FILE among them) on
    // that count, so a steady run may end a KiB or so above its start; a
    // leak grows with the rounds.
    double heapKiB;
    double openFiles;
};

inline Footprint footprint() {
    Footprint f{};
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.residentKiB = std::stod(line.substr(6));
    f.heapKiB = double(mallinfo2().uordblks) / 1024.0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++f.openFiles;
    return f;
}

// Runs `warmUp` rounds, then `rounds` timed ones, and reports the footprint
// before and after the timed ones as counters. `round` returns false on a
// failure, which ends the run with an error.
template <class Round> void soak(benchmark::State &state, int warmUp, int rounds, Round round) {
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = true;
        for (int i = 0; i < warmUp && ok; ++i) ok = round();
        (void)footprint();  // its own first use allocates for good
        const Footprint start = footprint();
        state.ResumeTiming();
        for (int i = 0; i < rounds && ok; ++i) ok = round();
        state.PauseTiming();
        const Footprint end = footprint();
        if (!ok) {
            state.SkipWithError("a round failed");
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
    state.SetItemsProcessed(std::int64_t(state.iterations()) * rounds);
}

}  // namespace omra::benchmarks

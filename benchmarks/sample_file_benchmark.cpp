// Writing the two sample-data files of a full capture (4,194,304 lines per
// channel), next to a plain fprintf loop writing the same text; and reading
// one channel of it back in each form the tool reads (text, CSV, .npy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "omra/files.hpp"
#include "omra/omra.h"

namespace {

constexpr std::uint32_t fullCapture = 4194304;

struct Samples {
    std::vector<std::uint16_t> ch0, ch1;
    std::string path0, path1;
    std::size_t bytes = 0;  // text of both files
};

// Made on the first call and shared from then on. The benchmarks call it before their timed loops,
// so making the codes is not in their times.
Samples &samples() {
    static Samples s = [] {
        Samples x;
        x.ch0.resize(fullCapture);
        x.ch1.resize(fullCapture);
        // The xorshift steps below would stay at 0 for good if started there, so the seed must not
        // be zero.
        std::uint32_t r = 0x9E3779B9;
        for (std::uint32_t i = 0; i < fullCapture; ++i) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            // One 32-bit step serves both channels, the low half for ch0 and the high half for
            // ch1. Codes range over 16 bits, so lines vary from one to five digits.
            x.ch0[i] = static_cast<std::uint16_t>(r);
            x.ch1[i] = static_cast<std::uint16_t>(r >> 16);
        }
        const auto dir = std::filesystem::temp_directory_path();
        x.path0 = (dir / "omra-sample-benchmark-ch0.txt").string();
        x.path1 = (dir / "omra-sample-benchmark-ch1.txt").string();
        return x;
    }();
    return s;
}

// Call it after the timed loop, once: it measures the files the last round left and then deletes
// them. Each round writes the same text, so one round's size times the iterations gives the bytes.
void setCounters(benchmark::State &state, const Samples &s) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2 * fullCapture);
    std::error_code ec;
    const auto size = std::filesystem::file_size(s.path0, ec) + std::filesystem::file_size(s.path1, ec);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
    std::filesystem::remove(s.path0, ec);
    std::filesystem::remove(s.path1, ec);
}

void StoreAcquisitionData(benchmark::State &state) {
    Samples &s = samples();
    for (auto _ : state) {
        const std::int32_t status = omraStoreAcquisitionDataToFile(
            s.path0.c_str(), s.path1.c_str(), fullCapture, s.ch0.data(), s.ch1.data());
        if (status != 0) state.SkipWithError("store failed");
    }
    setCounters(state, s);
}
BENCHMARK(StoreAcquisitionData)->Unit(benchmark::kMillisecond);

// One fprintf call per line into each file.
void FprintfLoop(benchmark::State &state) {
    Samples &s = samples();
    for (auto _ : state) {
        for (int ch = 0; ch < 2; ++ch) {
            // Mode "w" empties the file each round, so the files keep the size of one capture
            // however many rounds run.
            std::FILE *f = std::fopen(ch == 0 ? s.path0.c_str() : s.path1.c_str(), "w");
            if (!f) {
                state.SkipWithError("open failed");
                break;
            }
            const auto &data = ch == 0 ? s.ch0 : s.ch1;
            for (std::uint32_t i = 0; i < fullCapture; ++i) std::fprintf(f, "%d\n", int(data[i]));
            std::fclose(f);
        }
    }
    setCounters(state, s);
}
BENCHMARK(FprintfLoop)->Unit(benchmark::kMillisecond);

// One channel written in `format`, then read back with readSamples.
void ReadSamples(benchmark::State &state) {
    Samples &s = samples();
    const auto format = static_cast<omra::SampleFileFormat>(state.range(0));
    // All three formats use this one path, which has no extension, so neither the name nor an
    // argument tells readSamples which form it gets.
    const std::string path =
        (std::filesystem::temp_directory_path() / "omra-sample-benchmark-read").string();
    // Written once before the loop, so only the reading is timed.
    omra::writeSampleFile(path, format, s.ch0);
    for (auto _ : state) {
        const auto c = omra::readSamples(path);
        // A reader that stopped early would look fast, so a count other than 4194304 marks the
        // benchmark as failed.
        if (c.codes.size() != fullCapture) state.SkipWithError("read short");
        benchmark::DoNotOptimize(c.codes.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * fullCapture);
    std::error_code ec;
    // The size must be read before the file is removed below; it differs by format, while the item
    // count does not.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path, ec)));
    std::filesystem::remove(path, ec);
}
BENCHMARK(ReadSamples)
    ->ArgName("format")
    ->Arg(int(omra::SampleFileFormat::text))
    ->Arg(int(omra::SampleFileFormat::csv))
    ->Arg(int(omra::SampleFileFormat::npy))
    ->Unit(benchmark::kMillisecond);

}  // namespace

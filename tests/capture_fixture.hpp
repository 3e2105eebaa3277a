// A bench with the capture board's two channels open, run from a fresh
// temporary working directory so that the capture's trace file lands there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "temp_dir.hpp"

namespace omra::testing {

inline std::vector<std::string> readLines(const std::filesystem::path &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CaptureBench : public BenchTest {
public:
    using BenchTest::bench;
    using BenchTest::parts;

    ScopedTempDir dir;
    std::uint32_t fpga = openSpi(parts().captureChip);
    void *fifo = openFifo();


    sim::CaptureEngine &engine() { return *parts().capture; }
    sim::SignalSource &source() { return *parts().source; }
    sim::FpgaRegisterPort &registers() { return *parts().fpga; }
    std::vector<std::string> trace() { return readLines("test.txt"); }
};

}  // namespace omra::testing

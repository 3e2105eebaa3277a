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

namespace omra::testing {

// Changes into a new empty directory for its lifetime.
class ScopedTempDir {
public:
    ScopedTempDir() : previous_(std::filesystem::current_path()) {
        std::random_device random;
        do {
            path_ = std::filesystem::temp_directory_path() /
                    ("omra-test-" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
        std::filesystem::current_path(path_);
    }
    ~ScopedTempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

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

    void *openFifo() {
        usb::DeviceHandle handle = nullptr;
        auto &chip = bench().chips.at(parts().captureChip);
        EXPECT_EQ(0, bench().openByLocation(chip.locationB, usb::openByLocationMode, &handle));
        bench().clearLog();
        return handle;
    }

    sim::CaptureEngine &engine() { return *parts().capture; }
    sim::SignalSource &source() { return *parts().source; }
    sim::FpgaRegisterPort &registers() { return *parts().fpga; }
    std::vector<std::string> trace() { return readLines("test.txt"); }
};

}  // namespace omra::testing

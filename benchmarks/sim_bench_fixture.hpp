// A simulated bench bound to the exports for one benchmark run, in a scratch
// working directory of its own: every capture rewrites its trace file there.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "omra/platform.hpp"
#include "sim/presets.hpp"

namespace omra::benchmarks {

class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix) : previous_(std::filesystem::current_path()) {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(random()));
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

private:
    std::filesystem::path previous_, path_;
};

// Members in order: the directory is entered before the bench exists and left
// after the binding is undone.
struct BoundSimBench {
    explicit BoundSimBench(std::string_view preset, std::string_view dirPrefix = "omra-bench-")
        : dir(dirPrefix), sim(preset), bound{Platform{&sim.bench, &sim.bench, &sim.bench}} {}

    ScratchDir dir;
    sim::Bench sim;
    ScopedPlatform bound;
};

}  // namespace omra::benchmarks

// The --sim-* options of the commands that capture: what the simulated
// converter delivers (harmonics, noise, offset, static transfer error).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "omra/simulated_bench.hpp"

namespace CLI {
class App;
}

namespace omra::tool {

class Tool;

struct SimSignalOptions {
    std::vector<std::string> harmonics;  // ORDER:DBC
    std::optional<double> noiseLsb;
    std::optional<double> jitterS;
    std::optional<double> offsetLsb;
    std::optional<double> inlBowLsb;
    std::optional<std::string> dnlPattern;  // comma-separated LSB
    std::vector<unsigned> missingCodes;
    bool twosComplement = false;
    std::optional<double> level;

    bool any() const;
    // The converter these options describe; std::invalid_argument for a
    // malformed value.
    SimulatedConverter converter() const;
};

// Adds the --sim-* options to a command.
void addSimSignalOptions(CLI::App &command, const std::shared_ptr<SimSignalOptions> &options);

// Sets the simulated bench up from the options; a usage error
// (std::invalid_argument) when any is given on a bench that is not simulated.
void applySimSignalOptions(Tool &tool, const SimSignalOptions &options);

}  // namespace omra::tool

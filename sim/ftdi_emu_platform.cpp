// The platforms "ftdi-emu" and "ftdi-emu:PRESET": the real FTDI backend,
// byte for byte, over the chip emulator, over a simulated bench of that
// preset. The bench's virtual time is the clock, so waits stay exact.
#if !defined(_WIN32) || defined(_WIN64)

#include <memory>
#include <string>
#include <vector>

#include "omra/platform.hpp"
#include "sim/ftdi_emu_platform.hpp"
#include "sim/sim_platform.hpp"

namespace omra::sim {

EmulatedBench::EmulatedBench(std::string_view preset)
    : sim(preset), emulator(sim.bench), backend(emulator, sim.bench) {}

namespace {

class EmulatorPlatform final : public PlatformInstance {
public:
    explicit EmulatorPlatform(std::string_view preset) : bench_(preset) {
        // Hosts run on for hours.
        bench_.emulator.keepWrites = false;
        bench_.sim.boundRecords(hostCallRecords, hostModelRecords);
    }

    Platform platform() override {
        return Platform{&bench_.backend, &bench_.backend, &bench_.sim.bench};
    }
    omra::SimulatedBench *simulatedBench() override { return &controls_; }

private:
    EmulatedBench bench_;
    BenchControls controls_{bench_.sim};
};

}  // namespace

void registerEmulatorPlatforms() {
    std::vector<std::string> arguments{""};
    for (const auto &p : presetNames()) arguments.push_back(p);
    registerPlatform("ftdi-emu", std::move(arguments),
                     [](std::string_view preset) -> std::unique_ptr<PlatformInstance> {
                         if (preset.empty()) preset = "both";
                         if (!isPreset(preset)) return nullptr;
                         return std::make_unique<EmulatorPlatform>(preset);
                     });
}

}  // namespace omra::sim

#endif

// Registration of the simulated bench's platforms ("sim", "sim:PRESET").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "omra/simulated_bench.hpp"
#include "sim/presets.hpp"

namespace omra::sim {

// The controls hosts turn on a simulated bench, over its models.
class BenchControls final : public omra::SimulatedBench {
public:
    explicit BenchControls(Bench &bench) : bench_(bench) {}
    void setSignalFrequency(double frequencyHz) override;
    void setSignalLevel(double level) override;
    void setSampleFormat(std::uint8_t deviceType, std::uint8_t lvdsMode,
                         bool reverseBits) override;
    void setConverter(const SimulatedConverter &converter) override;
    void setSampleRate(double sampleRateHz) override;
    double sampleRateHz() const override;
    std::vector<std::uint32_t> synthesizerWords() const override;
    double synthesizerOutputHz() const override;
    double synthesizerVcoHz() const override;
    double synthesizerReferenceHz() const override;

private:
    Bench &bench_;
    SimulatedConverter converter_;
};

bool isPreset(std::string_view name);

// The calls a host's bench remembers, and the entries each model keeps of
// its work (tests make their benches themselves, and keep everything).
inline constexpr std::size_t hostCallRecords = 4096;
inline constexpr std::size_t hostModelRecords = 256;

// Registers "ftdi-emu" and "ftdi-emu:PRESET": the FTDI backend over the chip
// emulator over a bench of that preset (not on Windows, which has no such
// backend).
void registerEmulatorPlatforms();

// Registers "sim" with one argument per preset; the library calls it once
// before its first platform look-up.
void registerPlatforms();

}  // namespace omra::sim

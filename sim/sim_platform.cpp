// The simulated bench as the platforms "sim" (the default bench, "both") and
// "sim:PRESET", with the controls hosts turn on it.
#include "sim/sim_platform.hpp"

#include <memory>
#include <string>
#include <vector>

#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"
#include "sim/presets.hpp"

namespace omra::sim {

namespace {

class SimPlatform final : public PlatformInstance, public SimulatedBench {
public:
    explicit SimPlatform(std::string_view preset) : bench_(preset) {}

    Platform platform() override {
        auto &b = bench_.bench;
        return Platform{&b, &b, &b};
    }
    omra::SimulatedBench *simulatedBench() override { return this; }

    void setSignalFrequency(double frequencyHz) override {
        if (!bench_.parts.source) return;
        for (auto &tone : bench_.parts.source->tone) tone.frequencyHz = frequencyHz;
    }
    void setSignalLevel(double level) override {
        if (!bench_.parts.source) return;
        for (auto &tone : bench_.parts.source->tone) tone.level = level;
        // Harmonic levels follow the fundamental's, so their dBc stay as set.
        applyConverter(*bench_.parts.source, converter_);
    }

    void setConverter(const SimulatedConverter &c) override {
        converter_ = c;
        if (bench_.parts.source) applyConverter(*bench_.parts.source, c);
    }

    void setSampleRate(double sampleRateHz) override {
        if (bench_.parts.fpga) bench_.parts.fpga->sampleRateHz = sampleRateHz;
    }
    double sampleRateHz() const override {
        return bench_.parts.fpga ? bench_.parts.fpga->sampleRateHz : 0.0;
    }

    void setSampleFormat(std::uint8_t deviceType, std::uint8_t lvdsMode,
                         bool reverseBits) override {
        if (!bench_.parts.source) return;
        bench_.parts.source->deviceType = deviceType;
        bench_.parts.source->lvdsMode = lvdsMode;
        bench_.parts.source->reverseBits = reverseBits ? 1 : 0;
    }

    std::vector<std::uint32_t> synthesizerWords() const override {
        std::vector<std::uint32_t> words;
        if (bench_.parts.synth)
            for (const auto &w : bench_.parts.synth->words) words.push_back(w.word);
        return words;
    }
    double synthesizerOutputHz() const override {
        return bench_.parts.synth ? bench_.parts.synth->outputHz() : 0.0;
    }
    double synthesizerVcoHz() const override {
        return bench_.parts.synth ? bench_.parts.synth->vcoHz() : 0.0;
    }
    double synthesizerReferenceHz() const override {
        return bench_.parts.synth ? bench_.parts.synth->referenceHz : 0.0;
    }

private:
    Bench bench_;
    SimulatedConverter converter_;
};

bool isPreset(std::string_view name) {
    for (const auto &p : presetNames())
        if (p == name) return true;
    return false;
}

}  // namespace

void registerPlatforms() {
    std::vector<std::string> arguments{""};
    for (const auto &p : presetNames()) arguments.push_back(p);
    registerPlatform("sim", std::move(arguments),
                     [](std::string_view preset) -> std::unique_ptr<PlatformInstance> {
                         if (preset.empty()) preset = "both";
                         if (!isPreset(preset)) return nullptr;
                         return std::make_unique<SimPlatform>(preset);
                     });
}

}  // namespace omra::sim

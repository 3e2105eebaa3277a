// The simulated bench as the platforms "sim" (the default bench, "both") and
// "sim:PRESET", with the controls hosts turn on it.
#include "sim/sim_platform.hpp"

#include <memory>
#include <string>
#include <vector>

#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"
#include "sim/presets.hpp"
#include "sim/signal_source.hpp"

namespace omra::sim {

// Turns a host's control calls into direct changes to the models of a simulated bench, and offers
// that bench as a platform. The setters do nothing and the getters return zero or an empty list
// when the bench lacks the model concerned. The platform instance owns both the bench and the
// controls that refer to it, so the two act on the same state. A factory registered under the
// platform name checks the preset before it builds an instance.
void BenchControls::setSignalFrequency(double frequencyHz) {
    if (!bench_.parts.source) return;
    for (auto &tone : bench_.parts.source->tone) tone.frequencyHz = frequencyHz;
}

// Until setConverter is called, converter_ holds default settings, and those are what gets applied
// here.
void BenchControls::setSignalLevel(double level) {
    if (!bench_.parts.source) return;
    for (auto &tone : bench_.parts.source->tone) tone.level = level;
    // Harmonic levels follow the fundamental's, so their dBc stay as set.
    applyConverter(*bench_.parts.source, converter_);
}

// The settings are kept even without a source, and setSignalLevel reapplies them after each level
// change.
void BenchControls::setConverter(const SimulatedConverter &c) {
    converter_ = c;
    if (bench_.parts.source) applyConverter(*bench_.parts.source, c);
}

// A synthesizer model linked to this FPGA overwrites the rate on its next register write once it
// is fully programmed.
void BenchControls::setSampleRate(double sampleRateHz) {
    if (bench_.parts.fpga) bench_.parts.fpga->sampleRateHz = sampleRateHz;
}

double BenchControls::sampleRateHz() const {
    return bench_.parts.fpga ? bench_.parts.fpga->sampleRateHz : 0.0;
}

void BenchControls::setSampleFormat(std::uint8_t deviceType, std::uint8_t lvdsMode,
                                    bool reverseBits) {
    if (!bench_.parts.source) return;
    bench_.parts.source->deviceType = deviceType;
    bench_.parts.source->lvdsMode = lvdsMode;
    bench_.parts.source->reverseBits = reverseBits ? 1 : 0;
}

// Reset words are in the list too, but malformed frames are not. The arrival times are dropped.
std::vector<std::uint32_t> BenchControls::synthesizerWords() const {
    std::vector<std::uint32_t> words;
    if (bench_.parts.synth)
        for (const auto &w : bench_.parts.synth->words) words.push_back(w.word);
    return words;
}

// Zero also means not fully programmed. With a 1 MHz reference, N = 80000, R = 125 and D = 8 the
// result is 80 MHz.
double BenchControls::synthesizerOutputHz() const {
    return bench_.parts.synth ? bench_.parts.synth->outputHz() : 0.0;
}

// Unlike the output rate, this needs only R14 and R15 to be set, not the full set of registers.
double BenchControls::synthesizerVcoHz() const {
    return bench_.parts.synth ? bench_.parts.synth->vcoHz() : 0.0;
}

double BenchControls::synthesizerReferenceHz() const {
    return bench_.parts.synth ? bench_.parts.synth->referenceHz : 0.0;
}

namespace {

class SimPlatform final : public PlatformInstance {
public:
    explicit SimPlatform(std::string_view preset) : bench_(preset) {
        bench_.boundRecords(hostCallRecords, hostModelRecords);  // hosts run on for hours
    }

    // All three pointers lead to the bench inside this object, so they are valid only while the
    // instance lives.
    Platform platform() override {
        auto &b = bench_.bench;
        return Platform{&b, &b, &b};
    }
    omra::SimulatedBench *simulatedBench() override { return &controls_; }

private:
    // Must stay declared before controls_, which binds a reference to it.
    Bench bench_;
    BenchControls controls_{bench_};
};

}  // namespace

bool isPreset(std::string_view name) {
    for (const auto &p : presetNames())
        if (p == name) return true;
    return false;
}

void registerPlatforms() {
    std::vector<std::string> arguments{""};
    for (const auto &p : presetNames()) arguments.push_back(p);
    registerPlatform("sim", std::move(arguments),
                     [](std::string_view preset) -> std::unique_ptr<PlatformInstance> {
                         // The default is filled in before the name check, so plain "sim" passes
                         // it. An unknown preset yields null instead of an instance.
                         if (preset.empty()) preset = "both";
                         if (!isPreset(preset)) return nullptr;
                         return std::make_unique<SimPlatform>(preset);
                     });
#if !defined(_WIN32) || defined(_WIN64)
    registerEmulatorPlatforms();
#endif
}

}  // namespace omra::sim

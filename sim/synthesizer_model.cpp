// The simulated sampling-clock synthesizer: its register words and rates.
#include "sim/synthesizer_model.hpp"

namespace omra::sim {

namespace {

// Registers the output needs: R0..R4 (dividers), R14 (R), R15 (N, M).
constexpr std::uint16_t neededForOutput = 0x001F | 1u << 14 | 1u << 15;

}  // namespace

Status SynthesizerModel::write(SimBench &bench, const std::vector<std::uint8_t> &control,
                               Word controlBits, const std::vector<std::uint8_t> &data,
                               Word dataBits) {
    if (controlBits != 32 || control.size() != 4 || dataBits != 0 || !data.empty()) {
        ++malformedFrames;
        return 0;
    }
    const std::uint32_t w = std::uint32_t(control[0]) << 24 | std::uint32_t(control[1]) << 16 |
                            std::uint32_t(control[2]) << 8 | control[3];
    words.push_back({w, bench.nowUs()});
    const unsigned reg = w & 0xF;
    if (reg == 0 && (w & 0x80000000u)) {
        // Reset: every register back to its power-on value.
        regs = {};
        writtenMask = 0;
        ++resets;
        return 0;
    }
    regs[reg] = w;
    writtenMask = std::uint16_t(writtenMask | 1u << reg);
    if (fpga && programmed()) fpga->sampleRateHz = outputHz();
    return 0;
}

Status SynthesizerModel::read(SimBench &, const std::vector<std::uint8_t> &, Word, Word,
                              std::uint8_t *) {
    // The synthesizer has no read-back path: the data line stays idle.
    return 0;
}

std::uint32_t SynthesizerModel::outputDivider() const {
    const std::uint32_t r0 = regs[0];
    if (!(r0 & 0x00020000u)) return 1;
    return ((r0 >> 8) & 0xFF) * 2;
}

bool SynthesizerModel::programmed() const {
    return (writtenMask & neededForOutput) == neededForOutput;
}

double SynthesizerModel::vcoHz() const {
    const std::uint32_t r = referenceDivider();
    if (r == 0) return 0;
    return referenceHz * double(prescaler()) * double(feedbackDivider()) / double(r);
}

double SynthesizerModel::outputHz() const {
    const std::uint32_t r = referenceDivider(), d = outputDivider();
    if (!programmed() || r == 0 || d == 0) return 0;
    return referenceHz * double(feedbackDivider()) / (double(r) * double(d));
}

}  // namespace omra::sim

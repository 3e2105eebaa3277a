// The sampling-clock synthesizer on SPI line 3: sixteen 32-bit registers,
// each word carrying its register number in bits 0..3.
//
// Clock path: the reference divided by R feeds the phase detector; the
// feedback divides the VCO by M * N, so VCO = reference * M * N / R; the
// output divides the VCO by M * D. The sampling rate is therefore
// reference * N / (R * D). With a reference of 1 MHz a clock table line for
// a rate in kHz (N = D * rate / 8, R = 125) programs exactly that rate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/fpga_register_port.hpp"
#include "sim/sim_bench.hpp"

namespace omra::sim {

struct SynthWord {
    std::uint32_t word;
    std::uint64_t timeUs;
};

class SynthesizerModel : public SpiDeviceModel {
public:
    explicit SynthesizerModel(std::shared_ptr<FpgaRegisterPort> fpga = nullptr)
        : fpga(std::move(fpga)) {}

    Status write(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                 const std::vector<std::uint8_t> &data, Word dataBits) override;
    Status read(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                Word dataBits, std::uint8_t *out) override;

    double referenceHz = 1e6;

    // Fields as the registers hold them now.
    std::uint32_t outputDivider() const;   // D, from R0
    std::uint32_t referenceDivider() const { return (regs[14] >> 8) & 0xFFF; }  // R
    std::uint32_t feedbackDivider() const { return (regs[15] >> 8) & 0x3FFFF; }  // N
    std::uint32_t prescaler() const { return (regs[15] >> 26) & 0xF; }           // M
    double vcoHz() const;
    // 0 when a divider is 0 or the synthesizer was never fully programmed.
    double outputHz() const;
    bool programmed() const;

    std::array<std::uint32_t, 16> regs{};
    std::uint16_t writtenMask = 0;  // registers written since the last reset
    std::vector<SynthWord> words;   // every word received, in order
    int resets = 0;
    int malformedFrames = 0;
    // The board's FPGA; its sampleRateHz follows the synthesizer's output.
    std::shared_ptr<FpgaRegisterPort> fpga;
};

}  // namespace omra::sim

// The capture board FPGA's register port on SPI line 1: 128 registers, a read
// bit in the first command byte, 8-bit and 24-bit writes, 8-bit reads.
// Behaviours (capture engine, clock control) attach to it and take over the
// registers they own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/sim_bench.hpp"

namespace omra::sim {

struct RegisterAccess {
    bool write;
    std::uint8_t reg;
    std::uint32_t value;  // 8 or 24 bits
    int bits;             // 8 or 24
    std::uint64_t timeUs;
};

class FpgaRegisterPort;

class FpgaBehaviour {
public:
    virtual ~FpgaBehaviour() = default;
    // Called after the register file stored a write.
    virtual void onWrite(SimBench &, FpgaRegisterPort &, std::uint8_t /*reg*/,
                         std::uint32_t /*value*/, int /*bits*/) {}
    // May answer a read in place of the register file.
    virtual std::optional<std::uint8_t> onRead(SimBench &, FpgaRegisterPort &,
                                               std::uint8_t /*reg*/) {
        return std::nullopt;
    }
};

class FpgaRegisterPort : public SpiDeviceModel {
public:
    Status write(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                 const std::vector<std::uint8_t> &data, Word dataBits) override;
    Status read(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                Word dataBits, std::uint8_t *out) override;

    void attach(std::shared_ptr<FpgaBehaviour> behaviour) {
        behaviours.push_back(std::move(behaviour));
    }

    // Register file: the last value written (24-bit registers keep all 24 bits).
    std::array<std::uint32_t, 128> regs{};
    std::vector<RegisterAccess> accesses;
    std::vector<std::shared_ptr<FpgaBehaviour>> behaviours;
    int malformedFrames = 0;
    // Sampling rate of the board's clock, set by the synthesizer model when
    // it is programmed; the capture engine times captures by it.
    double sampleRateHz = 10e6;
};

// The status port on SPI line 4: answers the command 0x41 0x09 with its byte.
class StatusPort : public SpiDeviceModel {
public:
    explicit StatusPort(std::uint8_t statusByte) : statusByte(statusByte) {}
    Status write(SimBench &, const std::vector<std::uint8_t> &, Word,
                 const std::vector<std::uint8_t> &, Word) override {
        return 0;
    }
    Status read(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                Word dataBits, std::uint8_t *out) override;

    std::uint8_t statusByte;
    int reads = 0;
    int malformedFrames = 0;
};

}  // namespace omra::sim

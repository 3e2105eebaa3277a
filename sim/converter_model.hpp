// The converter under test on the ADC module's SPI line 0: 8-bit registers at
// 13-bit addresses, two banks chosen by register 0x0003, identification in
// registers 0 and 1, and address 0x010 readable only after the page-access
// write to 0x0100.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim_bench.hpp"

namespace omra::sim {

struct ConverterWrite {
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;  // one byte, or two for a two-byte write
    std::uint64_t timeUs;
};

class ConverterModel : public SpiDeviceModel {
public:
    // G, S and V fields of the identification registers (0..7 each).
    ConverterModel(std::uint8_t g, std::uint8_t s, std::uint8_t v);

    Status write(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                 const std::vector<std::uint8_t> &data, Word dataBits) override;
    Status read(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                Word dataBits, std::uint8_t *out) override;
    // Every frame opens with the 16-bit control word.
    Word commandBitsOfWrite(const std::vector<std::uint8_t> &, Word bitCount) const override {
        return bitCount < 16 ? bitCount : 16;
    }

    static constexpr std::uint16_t bankSelect = 0x0003;
    static constexpr std::uint16_t pageAccess = 0x0100;
    static constexpr std::uint16_t lockedRegister = 0x0010;
    // Byte that unlocks 0x010 when written to 0x0100.
    std::uint8_t expectedPageAccessValue = 0x01;

    // Value a register reads in the bank currently selected.
    std::uint8_t value(std::uint16_t address) const;
    void setValue(std::uint16_t address, std::uint8_t v, int bank = 1);
    int selectedBank() const { return bank1Selected() ? 1 : 2; }
    bool pageUnlocked() const { return unlocked_; }

    // Called after each register a write sets (the bench links the input
    // buffer's register to the signal it distorts).
    std::function<void(std::uint16_t address, std::uint8_t value)> onWrite;

    std::vector<ConverterWrite> writes;
    std::vector<std::uint16_t> readAddresses;
    // Reads of 0x010 made while it was locked (they read 0x00).
    int lockedReads = 0;
    // A frame the converter could not make sense of.
    int malformedFrames = 0;

private:
    bool bank1Selected() const;
    bool banked(std::uint16_t address) const;
    std::array<std::uint8_t, 0x2000> bank1_{};
    std::array<std::uint8_t, 0x2000> bank2_{};
    bool unlocked_ = false;
};

}  // namespace omra::sim

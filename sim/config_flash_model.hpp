// The FPGA's configuration flash on SPI line 0: a 16 MiB serial NOR chip
// with a write-enable latch, chip erase, page program, status and read.
// Never-written memory holds 0xCC, so "never written" and "erased" (0xFF)
// can be told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim_bench.hpp"

namespace omra::sim {

struct FlashPageWrite {
    std::uint32_t address;
    std::size_t count;
    std::uint64_t timeUs;
};

class ConfigFlashModel : public SpiDeviceModel {
public:
    static constexpr std::size_t capacity = std::size_t(1) << 24;
    static constexpr std::size_t pageSize = 256;
    static constexpr std::uint8_t blankPattern = 0xCC;

    Status write(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                 const std::vector<std::uint8_t> &data, Word dataBits) override;
    Status read(SimBench &bench, const std::vector<std::uint8_t> &control, Word controlBits,
                Word dataBits, std::uint8_t *out) override;
    // A page program's command carries its 24-bit address; the other
    // commands are one byte.
    Word commandBitsOfWrite(const std::vector<std::uint8_t> &bits, Word bitCount) const override {
        const Word command = !bits.empty() && bits[0] == 0x02 ? 32 : 8;
        return bitCount < command ? bitCount : command;
    }

    // Busy times in virtual µs.
    std::uint64_t chipEraseUs = 35'000'000;
    std::uint64_t pageProgramUs = 1'500;
    // Fault knob: once busy, the chip never becomes ready again.
    bool stuckBusy = false;

    bool busy(const SimBench &bench) const {
        return busyUntilUs_ != 0 && (stuckBusy || bench.nowUs() < busyUntilUs_);
    }
    bool writeEnabled() const { return writeEnabled_; }

    std::uint8_t byteAt(std::size_t address) const {
        return memory_.empty() ? blankPattern : memory_[address % capacity];
    }
    // Contents from address, count bytes.
    std::vector<std::uint8_t> contents(std::size_t address, std::size_t count) const;

    int erases = 0;
    int statusReads = 0;
    int ignoredCommands = 0;  // sent while busy, or without the write-enable latch
    int malformedFrames = 0;
    std::vector<FlashPageWrite> pageWrites;

private:
    void touch();
    std::vector<std::uint8_t> memory_;  // allocated on first change
    bool writeEnabled_ = false;
    std::uint64_t busyUntilUs_ = 0;
};

}  // namespace omra::sim

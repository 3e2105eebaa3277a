// The simulated FPGA register port: decoding its transactions.
#include "sim/fpga_register_port.hpp"

namespace omra::sim {

// Decodes SPI frames into accesses to 128 registers; the top bit of the first byte marks a read
// and the other seven pick the register. A write is stored and logged before the attached
// behaviours hear of it. A read asks them in attach order, takes the first answer and otherwise
// falls back to the stored low byte. A frame of the wrong shape still returns status 0 and shows
// up in malformedFrames alone.
Status FpgaRegisterPort::write(SimBench &bench, const std::vector<std::uint8_t> &control,
                               Word controlBits, const std::vector<std::uint8_t> &data,
                               Word dataBits) {
    if (control.empty() || (control[0] & 0x80) || dataBits != 0 || !data.empty()) {
        ++malformedFrames;
        return 0;
    }
    const std::uint8_t reg = control[0] & 0x7F;
    std::uint32_t value;
    int bits;
    if (controlBits == 16 && control.size() == 2) {
        value = control[1];
        bits = 8;
    } else if (controlBits == 32 && control.size() == 4) {
        // The value arrives low byte first: control bytes 05 01 02 03 set register 5 to 0x030201.
        value = std::uint32_t(control[1]) | std::uint32_t(control[2]) << 8 |
                std::uint32_t(control[3]) << 16;
        bits = 24;
    } else {
        ++malformedFrames;
        return 0;
    }
    regs[reg] = value;
    accesses.push_back({true, reg, value, bits, bench.nowUs()});
    for (auto &b : behaviours) b->onWrite(bench, *this, reg, value, bits);
    return 0;
}

Status FpgaRegisterPort::read(SimBench &bench, const std::vector<std::uint8_t> &control,
                              Word controlBits, Word dataBits, std::uint8_t *out) {
    if (controlBits != 8 || control.size() != 1 || !(control[0] & 0x80) || dataBits != 8) {
        ++malformedFrames;
        return 0;
    }
    const std::uint8_t reg = control[0] & 0x7F;
    std::optional<std::uint8_t> answer;
    for (auto &b : behaviours) {
        answer = b->onRead(bench, *this, reg);
        if (answer) break;
    }
    out[0] = answer ? *answer : std::uint8_t(regs[reg] & 0xFF);
    accesses.push_back({false, reg, out[0], 8, bench.nowUs()});
    return 0;
}

Status StatusPort::read(SimBench &bench, const std::vector<std::uint8_t> &control,
                        Word controlBits, Word dataBits, std::uint8_t *out) {
    if (controlBits != 16 || control.size() != 2 || control[0] != 0x41 || control[1] != 0x09 ||
        dataBits != 8) {
        ++malformedFrames;
        // The caller gets a defined byte even for a frame that was not understood.
        out[0] = 0xFF;
        return 0;
    }
    ++reads;
    (void)bench;
    out[0] = statusByte;
    return 0;
}

}  // namespace omra::sim

// Building the MPSSE command stream.
#include "usb/ftdi/mpsse.hpp"

namespace omra::usb::ftdi::mpsse {

// Turns runs of bits into the chip's shift commands, and its answers back into the caller's bit
// layout. Writes and reads are split alike: byte commands of up to maxShiftBytes, then one bit
// command for the remaining 1 to 7 bits. The default mode gives opcode 0x11 for a byte write and
// 0x20 for a byte read. After a read, alignAnswer must run once on the whole answer.
std::uint8_t shiftOpcode(const ShiftMode &mode, bool write, bool read, bool bits) {
    std::uint8_t op = 0;
    if (write) op |= writeData;
    if (read) op |= readData;
    if (bits) op |= bitCount;
    if (!mode.msbFirst) op |= lsbFirst;
    // Each edge flag only for the half in use: the chip's command set has
    // no write-only opcode with a read edge, nor the other way round.
    if (write && !mode.writeOnRising) op |= writeOnFalling;
    if (read && !mode.readOnRising) op |= readOnFalling;
    return op;
}

void appendWrite(Bytes &out, const ShiftMode &mode, const std::uint8_t *bytes,
                 std::size_t bits) {
    std::size_t whole = bits / 8;
    const std::size_t rest = bits % 8;
    std::size_t at = 0;
    while (whole > 0) {
        const std::size_t n = whole < maxShiftBytes ? whole : maxShiftBytes;
        out.push_back(shiftOpcode(mode, true, false, false));
        // Lengths are sent less one, low byte first: 65536 bytes go out as FF FF, which is why a
        // full run still fits in two bytes.
        out.push_back(std::uint8_t((n - 1) & 0xFF));
        out.push_back(std::uint8_t((n - 1) >> 8));
        out.insert(out.end(), bytes + at, bytes + at + n);
        at += n;
        whole -= n;
    }
    if (rest > 0) {
        out.push_back(shiftOpcode(mode, true, false, true));
        out.push_back(std::uint8_t(rest - 1));
        out.push_back(bytes[at]);
    }
}

void appendRead(Bytes &out, const ShiftMode &mode, std::size_t bits) {
    std::size_t whole = bits / 8;
    const std::size_t rest = bits % 8;
    while (whole > 0) {
        const std::size_t n = whole < maxShiftBytes ? whole : maxShiftBytes;
        out.push_back(shiftOpcode(mode, false, true, false));
        out.push_back(std::uint8_t((n - 1) & 0xFF));
        out.push_back(std::uint8_t((n - 1) >> 8));
        whole -= n;
    }
    if (rest > 0) {
        out.push_back(shiftOpcode(mode, false, true, true));
        out.push_back(std::uint8_t(rest - 1));
    }
}

// Touches only the short last byte. Three bits 101 arrive as 0x05 when most significant bit first
// and become 0xA0; otherwise 0xA0 becomes 0x05.
void alignAnswer(std::uint8_t *answer, const ShiftMode &mode, std::size_t bits) {
    const std::size_t rest = bits % 8;
    if (rest == 0) return;
    std::uint8_t &last = answer[bits / 8];
    if (mode.msbFirst)
        last = std::uint8_t(last << (8 - rest));
    else
        last = std::uint8_t(last >> (8 - rest));
}

}  // namespace omra::usb::ftdi::mpsse

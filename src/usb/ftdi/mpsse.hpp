// The MPSSE command stream of the dual-channel chips, as the backend builds
// it: the opcodes it sends, the pins the SPI lines sit on, and the shift
// commands that clock a run of bits out or in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace omra::usb::ftdi::mpsse {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t setLowByte = 0x80;    // value, directions
inline constexpr std::uint8_t readLowByte = 0x81;   // answers one byte
inline constexpr std::uint8_t setHighByte = 0x82;   // value, directions
inline constexpr std::uint8_t readHighByte = 0x83;  // answers one byte
inline constexpr std::uint8_t loopbackOn = 0x84;
inline constexpr std::uint8_t loopbackOff = 0x85;
inline constexpr std::uint8_t setDivisor = 0x86;     // divisor low, high
inline constexpr std::uint8_t sendImmediate = 0x87;  // flush the answers now
inline constexpr std::uint8_t divideBy5On = 0x8B;    // H chips only
// An opcode the chip does not know is answered with badCommand, then itself.
inline constexpr std::uint8_t badCommand = 0xFA;
inline constexpr std::uint8_t syncProbe = 0xAA;
// A second unknown opcode: the two echoes in a row mark the stream's place
// beyond doubt after a failure.
inline constexpr std::uint8_t secondSyncProbe = 0xAB;

// Bits of a shift opcode.
inline constexpr std::uint8_t writeOnFalling = 0x01;  // data out changes on the falling edge
inline constexpr std::uint8_t bitCount = 0x02;        // a length in bits (1..8), not bytes
inline constexpr std::uint8_t readOnFalling = 0x04;   // data in is sampled on the falling edge
inline constexpr std::uint8_t lsbFirst = 0x08;
inline constexpr std::uint8_t writeData = 0x10;
inline constexpr std::uint8_t readData = 0x20;

// Low byte pins: clock, data out, data in, then chip-select line 0 on bit 3
// and lines 1..4 on bits 4..7. Everything but data in is an output.
inline constexpr std::uint8_t clockPin = 0x01;
inline constexpr std::uint8_t dataOutPin = 0x02;
inline constexpr std::uint8_t lowDirections = 0xFB;
inline constexpr std::uint8_t chipSelectPin(unsigned line) { return std::uint8_t(0x08u << line); }

// Longest run one byte-shift command carries.
inline constexpr std::size_t maxShiftBytes = 65536;

// The 6 MHz base clock of the C/D chips (and of H chips with divide-by-5).
inline constexpr std::uint32_t baseClockHz = 6000000;

struct ShiftMode {
    bool msbFirst = true;
    bool writeOnRising = false;  // bits leave on the rising edge
    bool readOnRising = true;    // bits are taken on the rising edge
};

// Shift opcode for a write, a read, or both, in bytes or in bits.
std::uint8_t shiftOpcode(const ShiftMode &mode, bool write, bool read, bool bits);

// Clocks bitCount bits of `bytes` out, in the mode's bit order: whole bytes
// in byte commands, the rest (the next byte's first bits: its top bits when
// most significant bit first, its low bits otherwise) in one bit command.
void appendWrite(Bytes &out, const ShiftMode &mode, const std::uint8_t *bytes,
                 std::size_t bitCount);

// Clocks bitCount bits in. The chip answers one byte per whole byte, then
// one byte for the rest; answerBytes() says how many.
void appendRead(Bytes &out, const ShiftMode &mode, std::size_t bitCount);
inline std::size_t answerBytes(std::size_t bitCount) { return (bitCount + 7) / 8; }

// Puts the answer of appendRead into the caller's form: data bits from the
// first byte on, a short last byte holding its bits where a write takes
// them from (the top bits when most significant bit first). The chip shifts
// a bit command's bits in from the other end: from bit 0 upwards when most
// significant bit first, from bit 7 downwards otherwise.
void alignAnswer(std::uint8_t *answer, const ShiftMode &mode, std::size_t bitCount);

// Appends a command of a few bytes (byte by byte: GCC 12 warns wrongly of an
// overflow for an initializer-list insert into a short vector).
inline void put(Bytes &out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) out.push_back(b);
}

inline void appendLow(Bytes &out, std::uint8_t value) { put(out, {setLowByte, value, lowDirections}); }

}  // namespace omra::usb::ftdi::mpsse

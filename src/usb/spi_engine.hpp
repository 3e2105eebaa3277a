// The SPI engine of the USB serial-engine chips, as the library uses it.
#pragma once

#include <cstdint>

#include "base/types.hpp"

namespace omra::usb {

// Defines the parameter blocks and the abstract interface through which SPI channels are found,
// opened, set up and used. A channel is identified by name and location id, opened to a handle,
// and addressed by that handle in the later calls. Both transaction calls take control bits to
// send first and then data bits to write or read, along with the start condition. The blocks
// consist of Words alone, and their sizes are checked at compile time because they are passed to a
// vendor library as they are.
struct SpiStartCondition {
    Word clockLevel;
    Word dataOutLevel;
    Word chipSelectLevel;
    Word chipSelectLine;  // 0..4

    bool operator==(const SpiStartCondition &) const = default;
};

struct SpiWaitForWrite {
    Word words[4];  // all zero in every use
};

struct UpperPinStates {
    Word words[8];  // two per upper pin 1..4; all zero in every use
};

// Bit order 1 = most significant bit first; clock edge 1 = rising edge.
struct SpiTargetParameters {
    // The order and the width of the fields are part of the layout; adding or moving one changes
    // what a binary caller sees.
    SpiStartCondition start;
    Word writeBitOrder;
    Word readBitOrder;
    Word writeClockEdge;
    Word readClockEdge;
    SpiWaitForWrite waitForWrite;
    UpperPinStates writePins;
    UpperPinStates readPins;
};

struct ChipSelectLevels {
    // Indexed by the same line number as chipSelectLine.
    Word idleLevel[5];  // chip-select lines 0..4

    bool operator==(const ChipSelectLevels &) const = default;
};

struct UpperPinSetting {
    Word direction;  // 1 = output
    Word level;

    bool operator==(const UpperPinSetting &) const = default;
};

struct UpperPinSettings {
    // Numbered from 0 here, so upper pin 1 is pin[0].
    UpperPinSetting pin[4];  // upper pins 1..4

    bool operator==(const UpperPinSettings &) const = default;
};

struct UpperPinLevels {
    Word level[4];  // upper pins 1..4

    bool operator==(const UpperPinLevels &) const = default;
};

// These hold only while Word is four bytes and no padding creeps in. The target parameters, for
// example, are 4 words of start condition, 4 of order and edge, 4 of waiting and twice 8 of pin
// states, 28 in all.
static_assert(sizeof(SpiStartCondition) == 4 * 4);
static_assert(sizeof(SpiWaitForWrite) == 4 * 4);
static_assert(sizeof(UpperPinStates) == 8 * 4);
static_assert(sizeof(SpiTargetParameters) == 28 * 4);
static_assert(sizeof(ChipSelectLevels) == 5 * 4);
static_assert(sizeof(UpperPinSettings) == 8 * 4);
static_assert(sizeof(UpperPinLevels) == 4 * 4);

// The ten operations. The Windows backend (usb/win32) binds each to the
// vendor library's function by ordinal.
class SpiEngine {
public:
    virtual ~SpiEngine() = default;

    virtual Status countDevices(Word *count) = 0;
    // nameSize is the room in name; the name and location id returned are what
    // openByNameAndLocation() takes.
    virtual Status getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                            Word *locationId) = 0;
    virtual Status openByNameAndLocation(const char *name, Word locationId,
                                         Word *handle) = 0;
    virtual Status closeChannel(Word handle) = 0;
    virtual Status initChannel(Word handle, Word clockDivisor) = 0;
    virtual Status setClockDivisor(Word handle, Word clockDivisor, Word *frequency) = 0;
    virtual Status setUpperPins(Word handle, const ChipSelectLevels *chipSelects,
                                const UpperPinSettings *pins) = 0;
    virtual Status readUpperPins(Word handle, UpperPinLevels *levels) = 0;
    virtual Status writeTransaction(Word handle, const SpiStartCondition *start,
                                    Word writeBitOrder, Word writeClockEdge,
                                    Word controlBitCount, const std::uint8_t *controlBytes,
                                    Word controlByteCount, Word dataFlag, Word dataBitCount,
                                    const std::uint8_t *dataBytes, Word dataByteCount,
                                    const SpiWaitForWrite *wait,
                                    const UpperPinStates *pins) = 0;
    // Unlike the write, the data side has its own bit order and clock edge, since control bits go
    // out and data bits come in. There is no capacity parameter for dataBytes, so the caller must
    // provide room for dataBitCount bits; byteCount is an output.
    virtual Status readTransaction(Word handle, const SpiStartCondition *start,
                                   Word writeBitOrder, Word writeClockEdge,
                                   Word controlBitCount, const std::uint8_t *controlBytes,
                                   Word controlByteCount, Word readBitOrder, Word readClockEdge,
                                   Word dataBitCount, std::uint8_t *dataBytes, Word *byteCount,
                                   const UpperPinStates *pins) = 0;
};

}  // namespace omra::usb

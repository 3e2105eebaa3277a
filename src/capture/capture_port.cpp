// The capture board's SPI channel and its FPGA register operations.
#include "capture/capture_port.hpp"

#include "omra/omra.h"

namespace omra::capture {

namespace {

// Talks to the capture board's targets over one shared SPI channel, told apart by chip-select
// line. The register and status functions first ask setCaptureSpiClock for their clock, then build
// the command bytes and pass them with a target to captureWrite or captureRead, which spread the
// target's settings over the d.spi call. The clock last requested is kept in d.board, so
// initCaptureSpiChannel has to run before the other transfers. A nonzero status ends a sequence at
// once.
constexpr usb::SpiTargetParameters captureTarget(Word line) {
    return usb::SpiTargetParameters{
        /*start*/ {/*clockLevel*/ 0, /*dataOutLevel*/ 0, /*chipSelectLevel*/ 1, line},
        /*writeBitOrder*/ 1,
        /*readBitOrder*/ 1,
        /*writeClockEdge*/ 0,
        /*readClockEdge*/ 1,
        /*waitForWrite*/ {},
        /*writePins*/ {},
        /*readPins*/ {},
    };
}

constexpr std::uint32_t engineClockHz = 6000000;
constexpr Word slowestDivisor = 59;

}  // namespace

const usb::SpiTargetParameters flashTarget = captureTarget(0);
const usb::SpiTargetParameters registerTarget = captureTarget(1);
const usb::SpiTargetParameters synthTarget = captureTarget(3);
const usb::SpiTargetParameters statusTarget = captureTarget(4);

const usb::ChipSelectLevels captureChipSelectLevels = {{1, 1, 1, 1, 1}};

Status setCaptureSpiClock(Devices &d, Word handle, std::uint32_t frequencyHz) {
    if (frequencyHz == d.board.currentSpiClockHz) return 0;
    // The division truncates: 1 MHz gives 5, 2 MHz gives 2 and 4 MHz gives 0. The range test also
    // keeps a frequency of 0 out of the division and stops one above the engine clock from
    // wrapping below zero.
    Word divisor = (frequencyHz < 92 || frequencyHz > engineClockHz)
                       ? slowestDivisor
                       : engineClockHz / frequencyHz - 1;
    // Cached before the call: a failed request still counts as the current one.
    d.board.currentSpiClockHz = frequencyHz;
    Word reported = 0;
    return d.spi.setClockDivisor(handle, divisor, &reported);
}

Status applyCapturePins(Devices &d, Word handle) {
    return d.spi.setUpperPins(handle, &captureChipSelectLevels, &d.board.capturePinSettings);
}

Status initCaptureSpiChannel(Devices &d, Word handle) {
    if (handle == 0) return OMRA_ERR_FAILED;
    // Set directly because initChannel gets the matching divisor, 5. A rate left from earlier use
    // could make setCaptureSpiClock skip a change that is needed.
    d.board.currentSpiClockHz = initClockHz;
    if (Status s = d.spi.initChannel(handle, engineClockHz / initClockHz - 1)) return s;
    return applyCapturePins(d, handle);
}

Word readUpperPin2(Devices &d, Word handle) {
    // A level, not a status: no channel reads as a raised pin.
    if (handle == 0) return 1;
    usb::UpperPinLevels levels{};
    if (d.spi.readUpperPins(handle, &levels) != 0) return 0;
    return levels.level[1];
}

Status captureWrite(Devices &d, Word handle, const usb::SpiTargetParameters &t,
                    const std::uint8_t *control, Word controlBytes, const std::uint8_t *data,
                    Word dataBytes) {
    // The control length goes out in bits and in bytes. A null data pointer clears the data flag,
    // as in register writes, whose value travels in the control bytes.
    return d.spi.writeTransaction(handle, &t.start, t.writeBitOrder, t.writeClockEdge,
                                  controlBytes * 8, control, controlBytes, data ? 1 : 0,
                                  dataBytes * 8, data, dataBytes, &t.waitForWrite, &t.writePins);
}

// Takes the data length in bits, unlike captureWrite, which takes bytes: one byte is asked for as
// 8.
Status captureRead(Devices &d, Word handle, const usb::SpiTargetParameters &t,
                   const std::uint8_t *control, Word controlBytes, std::uint8_t *data,
                   Word dataBits) {
    Word byteCount = 0;
    return d.spi.readTransaction(handle, &t.start, t.writeBitOrder, t.writeClockEdge,
                                 controlBytes * 8, control, controlBytes, t.readBitOrder,
                                 t.readClockEdge, dataBits, data, &byteCount, &t.readPins);
}

Status readStatusPort(Devices &d, Word handle, std::uint8_t *statusByte) {
    // The status port and the registers use different clocks, so alternating between them sends a
    // clock request each time.
    if (Status s = setCaptureSpiClock(d, handle, statusClockHz)) return s;
    const std::uint8_t command[2] = {0x41, 0x09};
    std::uint8_t data[1] = {0};
    Status s = captureRead(d, handle, statusTarget, command, 2, data, 8);
    if (s == 0) *statusByte = data[0];
    return s;
}

Status readBoardStatus(Devices &d, Word handle, BoardStatus *status) {
    if (handle == 0) return OMRA_ERR_FAILED;
    std::uint8_t byte = 0;
    if (Status s = readStatusPort(d, handle, &byte)) return s;
    // Bit 0 goes to flag[0]: 0x05 gives 1, 0, 1, 0, 0, 0. Bits 6 and 7 are dropped.
    for (int k = 0; k < 6; ++k) status->flag[k] = (byte >> k) & 1;
    return 0;
}

Status fpgaWriteRegister8(Devices &d, Word handle, std::uint8_t reg, std::uint8_t value) {
    if (Status s = setCaptureSpiClock(d, handle, registerClockHz)) return s;
    const std::uint8_t command[2] = {std::uint8_t(reg & 0x7F), value};
    return captureWrite(d, handle, registerTarget, command, 2, nullptr, 0);
}

Status fpgaWriteRegister24(Devices &d, Word handle, std::uint8_t reg, std::uint32_t value) {
    if (Status s = setCaptureSpiClock(d, handle, registerClockHz)) return s;
    // Low byte first: 3999 for register 3 goes out as 03 9F 0F 00. Bits above the 24th are not
    // sent.
    const std::uint8_t command[4] = {std::uint8_t(reg & 0x7F), std::uint8_t(value),
                                     std::uint8_t(value >> 8), std::uint8_t(value >> 16)};
    return captureWrite(d, handle, registerTarget, command, 4, nullptr, 0);
}

Status fpgaReadRegister(Devices &d, Word handle, std::uint8_t reg, std::uint8_t *value) {
    if (Status s = setCaptureSpiClock(d, handle, registerClockHz)) return s;
    // Bit 7 of the first byte marks a read and is cleared for writes, so register 8 is read with
    // 0x88.
    const std::uint8_t command[1] = {std::uint8_t(reg | 0x80)};
    std::uint8_t data[1] = {0};
    Status s = captureRead(d, handle, registerTarget, command, 1, data, 8);
    // Stored on success only, so after a failure the caller's variable keeps its old value.
    if (s == 0) *value = data[0];
    return s;
}

}  // namespace omra::capture

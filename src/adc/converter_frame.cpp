// Writing and reading converter registers in their SPI frame.
#include "adc/converter_frame.hpp"

namespace omra::adc {

// Turns a register address and its data into one SPI transaction for the converter. Both write
// forms go through a common frame helper and differ only in the first control byte and the data
// length, while the read builds its own control bytes. All of them use the constant line settings
// below and return the SPI engine's status unchanged.
const usb::SpiTargetParameters converterTarget = {
    /*start*/ {/*clockLevel*/ 0, /*dataOutLevel*/ 1, /*chipSelectLevel*/ 1, /*line*/ 0},
    /*writeBitOrder*/ 1,
    /*readBitOrder*/ 1,
    /*writeClockEdge*/ 0,
    /*readClockEdge*/ 0,
    /*waitForWrite*/ {},
    /*writePins*/ {},
    /*readPins*/ {},
};

namespace {

// The caller supplies the first control byte, with flags and high address bits; the low address
// byte is added here. Data length goes to the engine in bits as well as bytes, so two bytes are
// sent as 16 bits.
Status writeFrame(usb::SpiEngine &spi, Word handle, std::uint8_t control0,
                  std::uint16_t address, const std::uint8_t *data, Word dataBytes) {
    const std::uint8_t control[2] = {control0, std::uint8_t(address & 0xFF)};
    const auto &t = converterTarget;
    return spi.writeTransaction(handle, &t.start, t.writeBitOrder, t.writeClockEdge, 16,
                                control, 2, 1, dataBytes * 8, data, dataBytes,
                                &t.waitForWrite, &t.writePins);
}

}  // namespace

// Address 0x010F becomes control bytes 0x01, 0x0F. The mask keeps address bits out of the flag
// positions.
Status writeRegister(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                     std::uint8_t value) {
    return writeFrame(spi, handle, std::uint8_t((address >> 8) & 0x1F), address, &value, 1);
}

// Address 0x0104 becomes 0x21, 0x04. The high byte is not masked, so the address must fit in 13
// bits.
Status writeRegisterPair(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                         std::uint8_t byte0, std::uint8_t byte1) {
    const std::uint8_t data[2] = {byte0, byte1};
    return writeFrame(spi, handle, std::uint8_t(0x20 | (address >> 8)), address, data, 2);
}

Status readRegister(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                    std::uint8_t *value) {
    const std::uint8_t control[2] = {std::uint8_t((address >> 8) | 0x80),
                                     std::uint8_t(address & 0xFF)};
    std::uint8_t data[1] = {0};
    Word byteCount = 0;
    const auto &t = converterTarget;
    Status status = spi.readTransaction(handle, &t.start, t.writeBitOrder, t.writeClockEdge, 16,
                                        control, 2, t.readBitOrder, t.readClockEdge, 8, data,
                                        &byteCount, &t.readPins);
    // After a failed read the caller's byte keeps its old value.
    if (status == 0) *value = data[0];
    return status;
}

}  // namespace omra::adc

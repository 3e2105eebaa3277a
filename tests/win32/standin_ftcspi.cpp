// Stand-in SPI engine DLL: each ordinal forwards to the attached bench.
#include <cstdint>

#include "standin_bench.hpp"

using omra::Status;
using omra::Word;
namespace usb = omra::usb;

namespace {

// Gives every entry point below the same path: the body's status comes back unchanged, and
// anything it throws comes back as 0x5F (95 decimal).
template <class Body>
Status guarded(Body &&body) noexcept {
    // The engine is looked up on each call and not kept, so a bench attached between two calls
    // serves the second one. The lookup also routes omra.dll's clock, on the first call that finds
    // that DLL loaded.
    return omra::testing::standinCall(standinSpiEngine(), body);
}

}  // namespace

extern "C" {

// With __stdcall on 32-bit x86 the callee pops the arguments, so each parameter list here must
// match its caller's in number and size, or the caller's stack pointer ends up wrong.
Status __stdcall spiCountDevices(Word *count) {
    return guarded([&](usb::SpiEngine &e) { return e.countDevices(count); });
}
Status __stdcall spiGetDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                             Word *locationId) {
    return guarded(
        [&](usb::SpiEngine &e) { return e.getDeviceNameAndLocation(index, name, nameSize, locationId); });
}
// The handle is passed through with no table of its own here: later calls hand it to whichever
// bench is attached by then, so a handle should not outlive its bench's attachment.
Status __stdcall spiOpenByNameAndLocation(const char *name, Word locationId, Word *handle) {
    return guarded([&](usb::SpiEngine &e) { return e.openByNameAndLocation(name, locationId, handle); });
}
Status __stdcall spiCloseChannel(Word handle) {
    return guarded([&](usb::SpiEngine &e) { return e.closeChannel(handle); });
}
Status __stdcall spiInitChannel(Word handle, Word clockDivisor) {
    return guarded([&](usb::SpiEngine &e) { return e.initChannel(handle, clockDivisor); });
}
Status __stdcall spiSetClockDivisor(Word handle, Word clockDivisor, Word *frequency) {
    return guarded([&](usb::SpiEngine &e) { return e.setClockDivisor(handle, clockDivisor, frequency); });
}
Status __stdcall spiSetUpperPins(Word handle, const usb::ChipSelectLevels *chipSelects,
                                 const usb::UpperPinSettings *pins) {
    return guarded([&](usb::SpiEngine &e) { return e.setUpperPins(handle, chipSelects, pins); });
}
Status __stdcall spiReadUpperPins(Word handle, usb::UpperPinLevels *levels) {
    return guarded([&](usb::SpiEngine &e) { return e.readUpperPins(handle, levels); });
}
// Neighbouring parameters are mostly plain Words, so the compiler would accept two of them
// swapped; keep the order the same here and in the forwarded call.
Status __stdcall spiWriteTransaction(Word handle, const usb::SpiStartCondition *start,
                                     Word writeBitOrder, Word writeClockEdge,
                                     Word controlBitCount, const std::uint8_t *controlBytes,
                                     Word controlByteCount, Word dataFlag, Word dataBitCount,
                                     const std::uint8_t *dataBytes, Word dataByteCount,
                                     const usb::SpiWaitForWrite *wait,
                                     const usb::UpperPinStates *pins) {
    return guarded([&](usb::SpiEngine &e) {
        return e.writeTransaction(handle, start, writeBitOrder, writeClockEdge, controlBitCount,
                                  controlBytes, controlByteCount, dataFlag, dataBitCount,
                                  dataBytes, dataByteCount, wait, pins);
    });
}
// Only a bit count describes the data to read. No buffer size is passed, so the caller must
// provide room in dataBytes for dataBitCount bits: 61 registers of 8 bits, for example, are 488
// bits and need 61 bytes.
Status __stdcall spiReadTransaction(Word handle, const usb::SpiStartCondition *start,
                                    Word writeBitOrder, Word writeClockEdge,
                                    Word controlBitCount, const std::uint8_t *controlBytes,
                                    Word controlByteCount, Word readBitOrder, Word readClockEdge,
                                    Word dataBitCount, std::uint8_t *dataBytes, Word *byteCount,
                                    const usb::UpperPinStates *pins) {
    return guarded([&](usb::SpiEngine &e) {
        return e.readTransaction(handle, start, writeBitOrder, writeClockEdge, controlBitCount,
                                 controlBytes, controlByteCount, readBitOrder, readClockEdge,
                                 dataBitCount, dataBytes, byteCount, pins);
    });
}

}  // extern "C"

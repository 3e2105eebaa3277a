// SpiEngine over the SPI engine DLL of the USB serial-engine chips.
#include "usb/native_platform.hpp"
#include "usb/win32/dll_library.hpp"

namespace omra::usb {

namespace {

// The DLL's functions by ordinal. Every argument is a 32-bit word or a
// pointer; records go by pointer.
namespace fn {
using CountDevices = Status(__stdcall *)(Word *count);                                  // 1
using GetDeviceNameAndLocation = Status(__stdcall *)(Word index, char *name, Word nameSize,
                                                     Word *locationId);                 // 2
using OpenByNameAndLocation = Status(__stdcall *)(const char *name, Word locationId,
                                                  Word *handle);                         // 3
using CloseChannel = Status(__stdcall *)(Word handle);                                   // 5
using InitChannel = Status(__stdcall *)(Word handle, Word clockDivisor);                  // 6
using SetClockDivisor = Status(__stdcall *)(Word handle, Word clockDivisor,
                                            Word *frequency);                            // 8
using SetUpperPins = Status(__stdcall *)(Word handle, const ChipSelectLevels *chipSelects,
                                         const UpperPinSettings *pins);                  // 10
using ReadUpperPins = Status(__stdcall *)(Word handle, UpperPinLevels *levels);          // 11
using WriteTransaction = Status(__stdcall *)(
    Word handle, const SpiStartCondition *start, Word writeBitOrder, Word writeClockEdge,
    Word controlBitCount, const std::uint8_t *controlBytes, Word controlByteCount,
    Word dataFlag, Word dataBitCount, const std::uint8_t *dataBytes, Word dataByteCount,
    const SpiWaitForWrite *wait, const UpperPinStates *pins);                            // 12
using ReadTransaction = Status(__stdcall *)(
    Word handle, const SpiStartCondition *start, Word writeBitOrder, Word writeClockEdge,
    Word controlBitCount, const std::uint8_t *controlBytes, Word controlByteCount,
    Word readBitOrder, Word readClockEdge, Word dataBitCount, std::uint8_t *dataBytes,
    Word *byteCount, const UpperPinStates *pins);                                        // 13
}  // namespace fn

class SpiEngineLibrary final : public SpiEngine {
public:
    Status countDevices(Word *count) override { return call<fn::CountDevices>(1, count); }
    Status getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                    Word *locationId) override {
        return call<fn::GetDeviceNameAndLocation>(2, index, name, nameSize, locationId);
    }
    Status openByNameAndLocation(const char *name, Word locationId, Word *handle) override {
        return call<fn::OpenByNameAndLocation>(3, name, locationId, handle);
    }
    Status closeChannel(Word handle) override { return call<fn::CloseChannel>(5, handle); }
    Status initChannel(Word handle, Word clockDivisor) override {
        return call<fn::InitChannel>(6, handle, clockDivisor);
    }
    Status setClockDivisor(Word handle, Word clockDivisor, Word *frequency) override {
        return call<fn::SetClockDivisor>(8, handle, clockDivisor, frequency);
    }
    Status setUpperPins(Word handle, const ChipSelectLevels *chipSelects,
                        const UpperPinSettings *pins) override {
        return call<fn::SetUpperPins>(10, handle, chipSelects, pins);
    }
    Status readUpperPins(Word handle, UpperPinLevels *levels) override {
        return call<fn::ReadUpperPins>(11, handle, levels);
    }
    Status writeTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                            Word writeClockEdge, Word controlBitCount,
                            const std::uint8_t *controlBytes, Word controlByteCount,
                            Word dataFlag, Word dataBitCount, const std::uint8_t *dataBytes,
                            Word dataByteCount, const SpiWaitForWrite *wait,
                            const UpperPinStates *pins) override {
        return call<fn::WriteTransaction>(12, handle, start, writeBitOrder, writeClockEdge,
                                          controlBitCount, controlBytes, controlByteCount,
                                          dataFlag, dataBitCount, dataBytes, dataByteCount,
                                          wait, pins);
    }
    Status readTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                           Word writeClockEdge, Word controlBitCount,
                           const std::uint8_t *controlBytes, Word controlByteCount,
                           Word readBitOrder, Word readClockEdge, Word dataBitCount,
                           std::uint8_t *dataBytes, Word *byteCount,
                           const UpperPinStates *pins) override {
        return call<fn::ReadTransaction>(13, handle, start, writeBitOrder, writeClockEdge,
                                         controlBitCount, controlBytes, controlByteCount,
                                         readBitOrder, readClockEdge, dataBitCount, dataBytes,
                                         byteCount, pins);
    }

private:
    template <class Function, class... Args>
    Status call(unsigned ordinal, Args... args) {
        return library_.call<Function>(ordinal, args...);
    }

    win32::DllLibrary library_{"FTCSPI.dll"};
};

}  // namespace

SpiEngine &nativeSpiEngine() {
    static SpiEngineLibrary engine;
    return engine;
}

}  // namespace omra::usb

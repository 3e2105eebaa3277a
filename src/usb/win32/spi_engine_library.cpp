// SpiEngine over the SPI engine DLL of the USB serial-engine chips.
#include "usb/win32/dll_library.hpp"
#include "usb/win32/vendor_libraries.hpp"

namespace omra::usb {

namespace {

// The DLL's functions by ordinal. Every argument is a 32-bit word or a
// pointer; records go by pointer.
namespace fn {
using CountDevices = win32::Import<1, Status(__stdcall *)(Word *count)>;
using GetDeviceNameAndLocation =
    win32::Import<2, Status(__stdcall *)(Word index, char *name, Word nameSize, Word *locationId)>;
using OpenByNameAndLocation =
    win32::Import<3, Status(__stdcall *)(const char *name, Word locationId, Word *handle)>;
using CloseChannel = win32::Import<5, Status(__stdcall *)(Word handle)>;
using InitChannel = win32::Import<6, Status(__stdcall *)(Word handle, Word clockDivisor)>;
using SetClockDivisor =
    win32::Import<8, Status(__stdcall *)(Word handle, Word clockDivisor, Word *frequency)>;
using SetUpperPins =
    win32::Import<10, Status(__stdcall *)(Word handle, const ChipSelectLevels *chipSelects,
                                          const UpperPinSettings *pins)>;
using ReadUpperPins = win32::Import<11, Status(__stdcall *)(Word handle, UpperPinLevels *levels)>;
using WriteTransaction =
    win32::Import<12, Status(__stdcall *)(Word handle, const SpiStartCondition *start,
                                          Word writeBitOrder, Word writeClockEdge,
                                          Word controlBitCount, const std::uint8_t *controlBytes,
                                          Word controlByteCount, Word dataFlag, Word dataBitCount,
                                          const std::uint8_t *dataBytes, Word dataByteCount,
                                          const SpiWaitForWrite *wait, const UpperPinStates *pins)>;
using ReadTransaction =
    win32::Import<13, Status(__stdcall *)(
                          Word handle, const SpiStartCondition *start, Word writeBitOrder,
                          Word writeClockEdge, Word controlBitCount,
                          const std::uint8_t *controlBytes, Word controlByteCount,
                          Word readBitOrder, Word readClockEdge, Word dataBitCount,
                          std::uint8_t *dataBytes, Word *byteCount, const UpperPinStates *pins)>;
}  // namespace fn

// Turns each SpiEngine operation into one call of a DLL function. An override names its import
// from fn, the private call hands that to library_, and library_ loads the DLL at the first
// lookup, finds the ordinal and calls it with the arguments as given. The only state is library_:
// channel handles stay with the caller. Nothing is checked or translated on the way, so the DLL's
// status comes back unchanged, and a missing DLL or ordinal gives missingLibraryStatus().
class SpiEngineLibrary final : public SpiEngine {
public:
    // The DLL writes straight through the caller's pointer. When the DLL or ordinal is missing
    // nothing writes *count, so the status has to be read before the count; the same holds for the
    // other output pointers below.
    Status countDevices(Word *count) override { return call<fn::CountDevices>(count); }
    Status getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                    Word *locationId) override {
        return call<fn::GetDeviceNameAndLocation>(index, name, nameSize, locationId);
    }
    // The handle is a 32-bit word here, while UsbDevice takes pointer-sized ones; deviceHandleOf
    // converts it for readUserMemory.
    Status openByNameAndLocation(const char *name, Word locationId, Word *handle) override {
        return call<fn::OpenByNameAndLocation>(name, locationId, handle);
    }
    // No destructor closes channels, so a handle from openByNameAndLocation stays open until the
    // caller passes it here.
    Status closeChannel(Word handle) override { return call<fn::CloseChannel>(handle); }
    Status initChannel(Word handle, Word clockDivisor) override {
        return call<fn::InitChannel>(handle, clockDivisor);
    }
    Status setClockDivisor(Word handle, Word clockDivisor, Word *frequency) override {
        return call<fn::SetClockDivisor>(handle, clockDivisor, frequency);
    }
    Status setUpperPins(Word handle, const ChipSelectLevels *chipSelects,
                        const UpperPinSettings *pins) override {
        return call<fn::SetUpperPins>(handle, chipSelects, pins);
    }
    Status readUpperPins(Word handle, UpperPinLevels *levels) override {
        return call<fn::ReadUpperPins>(handle, levels);
    }
    // The thirteen arguments must keep the order and width of fn::WriteTransaction. The address is
    // cast to that type unchecked, and a __stdcall function on 32-bit Windows pops its own
    // arguments, so a wrong count would unbalance the stack, not fail to compile.
    Status writeTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                            Word writeClockEdge, Word controlBitCount,
                            const std::uint8_t *controlBytes, Word controlByteCount,
                            Word dataFlag, Word dataBitCount, const std::uint8_t *dataBytes,
                            Word dataByteCount, const SpiWaitForWrite *wait,
                            const UpperPinStates *pins) override {
        return call<fn::WriteTransaction>(handle, start, writeBitOrder, writeClockEdge,
                                          controlBitCount, controlBytes, controlByteCount,
                                          dataFlag, dataBitCount, dataBytes, dataByteCount,
                                          wait, pins);
    }
    // Unlike the write, which takes dataByteCount by value, the read takes byteCount as a pointer.
    // The bit order and clock edge appear twice, first for the control bytes sent, then for the
    // data read.
    Status readTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                           Word writeClockEdge, Word controlBitCount,
                           const std::uint8_t *controlBytes, Word controlByteCount,
                           Word readBitOrder, Word readClockEdge, Word dataBitCount,
                           std::uint8_t *dataBytes, Word *byteCount,
                           const UpperPinStates *pins) override {
        return call<fn::ReadTransaction>(handle, start, writeBitOrder, writeClockEdge,
                                         controlBitCount, controlBytes, controlByteCount,
                                         readBitOrder, readClockEdge, dataBitCount, dataBytes,
                                         byteCount, pins);
    }

private:
    // Imported is named by the caller and Args are deduced, so call<fn::CloseChannel>(handle)
    // looks up ordinal 5 and passes one Word. Arguments go by value; for pointers only the address
    // is copied.
    template <class Imported, class... Args>
    Status call(Args... args) {
        return library_.call<Imported>(args...);
    }

    // A bare file name, because the loader joins it to each folder it may search. DllLibrary keeps
    // only the pointer, which a string literal satisfies for the whole run.
    win32::DllLibrary library_{"FTCSPI.dll"};
};

}  // namespace

SpiEngine &nativeSpiEngine() {
    // Built once, on the first call, even when threads race to it. Building it does not load the
    // DLL; the first operation does.
    static SpiEngineLibrary engine;
    return engine;
}

}  // namespace omra::usb

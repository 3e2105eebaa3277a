// UsbDevice over the USB device DLL of the bench's serial-engine chips.
#include <cstdint>

#include "usb/win32/dll_library.hpp"
#include "usb/win32/vendor_libraries.hpp"

namespace omra::usb {

namespace {

// The DLL's functions by ordinal. Words are 32-bit, handles pointer-sized.
namespace fn {
using BuildDeviceList = win32::Import<70, Status(__stdcall *)(Word *count)>;
using FetchDeviceList = win32::Import<71, Status(__stdcall *)(DeviceRecord *records, Word *count)>;
// The location id travels by value in the pointer-sized first argument.
using OpenByLocation =
    win32::Import<27, Status(__stdcall *)(void *location, Word openMode, DeviceHandle *handle)>;
using SetTimeouts =
    win32::Import<17, Status(__stdcall *)(DeviceHandle handle, Word readMs, Word writeMs)>;
using Write = win32::Import<4, Status(__stdcall *)(DeviceHandle handle, const void *buffer,
                                                   Word count, Word *written)>;
using Read = win32::Import<3, Status(__stdcall *)(DeviceHandle handle, void *buffer, Word count,
                                                  Word *read)>;
using Purge = win32::Import<16, Status(__stdcall *)(DeviceHandle handle, Word mask)>;
using Close = win32::Import<2, Status(__stdcall *)(DeviceHandle handle)>;
using ReadUserMemory =
    win32::Import<39, Status(__stdcall *)(DeviceHandle handle, std::uint8_t *buffer, Word size,
                                          Word *read)>;
}  // namespace fn

// Forwards each UsbDevice operation to one function of the device DLL, picked by ordinal through
// the private call and library_. The DLL is loaded at the first operation and kept, while the
// function's address is looked up on each call. Device handles are not tracked, so whoever opens
// one must close it. Statuses pass through unchanged, with missingLibraryStatus() standing in when
// the DLL or ordinal is missing.
class UsbDeviceLibrary final : public UsbDevice {
public:
    Status buildDeviceList(Word *count) override { return call<fn::BuildDeviceList>(count); }
    Status fetchDeviceList(DeviceRecord *records, Word *count) override {
        return call<fn::FetchDeviceList>(records, count);
    }
    Status openByLocation(Word locationId, Word openMode, DeviceHandle *handle) override {
        // The id is widened to pointer size before the cast, so the pointer carries the number
        // itself: location 0x21 travels as the pointer value 0x21. It is not an address and must
        // not be dereferenced.
        void *location = reinterpret_cast<void *>(static_cast<std::uintptr_t>(locationId));
        return call<fn::OpenByLocation>(location, openMode, handle);
    }
    Status setTimeouts(DeviceHandle handle, Word readMs, Word writeMs) override {
        return call<fn::SetTimeouts>(handle, readMs, writeMs);
    }
    Status write(DeviceHandle handle, const void *buffer, Word count, Word *written) override {
        return call<fn::Write>(handle, buffer, count, written);
    }
    Status read(DeviceHandle handle, void *buffer, Word count, Word *read) override {
        return call<fn::Read>(handle, buffer, count, read);
    }
    Status purge(DeviceHandle handle, Word mask) override {
        return call<fn::Purge>(handle, mask);
    }
    Status close(DeviceHandle handle) override { return call<fn::Close>(handle); }
    // The handle is passed on unexamined, which lets a value from deviceHandleOf through as well
    // as one from openByLocation.
    Status readUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                          Word *read) override {
        return call<fn::ReadUserMemory>(handle, buffer, size, read);
    }

private:
    // The import fixes both ordinal and function type, so an override cannot pair one function's
    // number with another's signature.
    template <class Imported, class... Args>
    Status call(Args... args) {
        return library_.call<Imported>(args...);
    }

    // FTCSPI.dll imports this DLL too, but this object does its own load and does not depend on
    // the SPI engine having been used.
    win32::DllLibrary library_{"FTD2XX.dll"};
};

}  // namespace

UsbDevice &nativeUsbDevice() {
    // One object for the process, so every caller shares a single load attempt; a failed one is
    // remembered and not repeated.
    static UsbDeviceLibrary device;
    return device;
}

}  // namespace omra::usb

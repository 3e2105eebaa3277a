// UsbDevice over the USB device DLL of the bench's serial-engine chips.
#include <cstdint>

#include "usb/native_platform.hpp"
#include "usb/win32/dll_library.hpp"

namespace omra::usb {

namespace {

// The DLL's functions by ordinal. Words are 32-bit, handles pointer-sized.
namespace fn {
using BuildDeviceList = Status(__stdcall *)(Word *count);                                // 70
using FetchDeviceList = Status(__stdcall *)(DeviceRecord *records, Word *count);         // 71
// The location id travels by value in the pointer-sized first argument.
using OpenByLocation = Status(__stdcall *)(void *location, Word openMode,
                                           DeviceHandle *handle);                        // 27
using SetTimeouts = Status(__stdcall *)(DeviceHandle handle, Word readMs, Word writeMs);  // 17
using Write = Status(__stdcall *)(DeviceHandle handle, const void *buffer, Word count,
                                  Word *written);                                        // 4
using Read = Status(__stdcall *)(DeviceHandle handle, void *buffer, Word count,
                                 Word *read);                                            // 3
using Purge = Status(__stdcall *)(DeviceHandle handle, Word mask);                       // 16
using Close = Status(__stdcall *)(DeviceHandle handle);                                  // 2
using ReadUserMemory = Status(__stdcall *)(DeviceHandle handle, std::uint8_t *buffer,
                                           Word size, Word *read);                       // 39
}  // namespace fn

class UsbDeviceLibrary final : public UsbDevice {
public:
    Status buildDeviceList(Word *count) override { return call<fn::BuildDeviceList>(70, count); }
    Status fetchDeviceList(DeviceRecord *records, Word *count) override {
        return call<fn::FetchDeviceList>(71, records, count);
    }
    Status openByLocation(Word locationId, Word openMode, DeviceHandle *handle) override {
        void *location = reinterpret_cast<void *>(static_cast<std::uintptr_t>(locationId));
        return call<fn::OpenByLocation>(27, location, openMode, handle);
    }
    Status setTimeouts(DeviceHandle handle, Word readMs, Word writeMs) override {
        return call<fn::SetTimeouts>(17, handle, readMs, writeMs);
    }
    Status write(DeviceHandle handle, const void *buffer, Word count, Word *written) override {
        return call<fn::Write>(4, handle, buffer, count, written);
    }
    Status read(DeviceHandle handle, void *buffer, Word count, Word *read) override {
        return call<fn::Read>(3, handle, buffer, count, read);
    }
    Status purge(DeviceHandle handle, Word mask) override {
        return call<fn::Purge>(16, handle, mask);
    }
    Status close(DeviceHandle handle) override { return call<fn::Close>(2, handle); }
    Status readUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                          Word *read) override {
        return call<fn::ReadUserMemory>(39, handle, buffer, size, read);
    }

private:
    template <class Function, class... Args>
    Status call(unsigned ordinal, Args... args) {
        return library_.call<Function>(ordinal, args...);
    }

    win32::DllLibrary library_{"FTD2XX.dll"};
};

}  // namespace

UsbDevice &nativeUsbDevice() {
    static UsbDeviceLibrary device;
    return device;
}

}  // namespace omra::usb

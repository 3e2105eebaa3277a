// Stand-in USB device DLL: each ordinal forwards to the attached bench.
#include <cstdint>

#include "standin_bench.hpp"

using omra::usb::DeviceHandle;
using omra::Status;
using omra::Word;
namespace usb = omra::usb;

namespace {

template <class Body>
Status guarded(Body &&body) noexcept {
    return omra::testing::standinCall(standinUsbDevice(), body);
}

}  // namespace

extern "C" {

Status __stdcall usbBuildDeviceList(Word *count) {
    return guarded([&](usb::UsbDevice &u) { return u.buildDeviceList(count); });
}
Status __stdcall usbFetchDeviceList(usb::DeviceRecord *records, Word *count) {
    return guarded([&](usb::UsbDevice &u) { return u.fetchDeviceList(records, count); });
}
// The location id arrives by value in the pointer-sized first argument.
Status __stdcall usbOpenByLocation(void *location, Word openMode, DeviceHandle *handle) {
    // A pointer converts directly only to an integer wide enough to hold it, so it goes through
    // uintptr_t before being narrowed to Word. The pointer is never dereferenced.
    auto locationId = static_cast<Word>(reinterpret_cast<std::uintptr_t>(location));
    return guarded([&](usb::UsbDevice &u) { return u.openByLocation(locationId, openMode, handle); });
}
Status __stdcall usbSetTimeouts(DeviceHandle handle, Word readMs, Word writeMs) {
    return guarded([&](usb::UsbDevice &u) { return u.setTimeouts(handle, readMs, writeMs); });
}
Status __stdcall usbWrite(DeviceHandle handle, const void *buffer, Word count, Word *written) {
    return guarded([&](usb::UsbDevice &u) { return u.write(handle, buffer, count, written); });
}
Status __stdcall usbRead(DeviceHandle handle, void *buffer, Word count, Word *read) {
    return guarded([&](usb::UsbDevice &u) { return u.read(handle, buffer, count, read); });
}
Status __stdcall usbPurge(DeviceHandle handle, Word mask) {
    return guarded([&](usb::UsbDevice &u) { return u.purge(handle, mask); });
}
Status __stdcall usbClose(DeviceHandle handle) {
    return guarded([&](usb::UsbDevice &u) { return u.close(handle); });
}
Status __stdcall usbReadUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                                   Word *read) {
    return guarded([&](usb::UsbDevice &u) { return u.readUserMemory(handle, buffer, size, read); });
}

}  // extern "C"

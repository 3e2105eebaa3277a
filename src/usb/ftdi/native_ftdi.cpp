// Linux's native platform: the chips on the USB bus, through libftdi1.
#include <memory>

#include "usb/ftdi/ftdi_backend.hpp"
#include "usb/native_platform.hpp"

namespace omra::usb {

namespace {

ftdi::FtdiBackend &nativeBackend() {
    static std::unique_ptr<ftdi::Transport> transport = ftdi::makeLibftdiTransport();
    static ftdi::FtdiBackend backend(*transport, systemClock());
    return backend;
}

}  // namespace

SpiEngine &nativeSpiEngine() { return nativeBackend(); }
UsbDevice &nativeUsbDevice() { return nativeBackend(); }

}  // namespace omra::usb

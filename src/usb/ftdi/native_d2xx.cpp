// 64-bit Windows' native platform: the chips through their D2XX library (the
// SPI engine library exists for 32-bit programs only).
#include "usb/ftdi/d2xx_platform.hpp"
#include "usb/native_platform.hpp"

namespace omra::usb {

SpiEngine &nativeSpiEngine() { return ftdi::d2xxBackend(); }
UsbDevice &nativeUsbDevice() { return ftdi::d2xxBackend(); }

}  // namespace omra::usb

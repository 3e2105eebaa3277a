// The vendor DLLs' operations, each a process-wide object that loads its DLL
// when first called: what the platform `native` binds on 32-bit Windows.
#pragma once

#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

namespace omra::usb {

SpiEngine &nativeSpiEngine();
UsbDevice &nativeUsbDevice();

}  // namespace omra::usb

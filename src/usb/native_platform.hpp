// The platform the exports use when nothing else is bound.
#pragma once

#include "usb/clock.hpp"
#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

namespace omra::usb {

SpiEngine &nativeSpiEngine();
UsbDevice &nativeUsbDevice();

}  // namespace omra::usb

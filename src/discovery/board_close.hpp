// Closing the channels the board search handed out.
#pragma once

#include "usb/devices.hpp"

namespace omra::discovery {

// Codes 0, 1 (no handle) or 20 (the USB device library failed).
Status closeFifoChannel(Devices &d, usb::DeviceHandle fifoHandle);
// Codes 0, 1 (handle 0) or the SPI engine's status.
Status closeSpiChannel(Devices &d, Word handle);

// The capture board's two channels are closed as a pair, only when the FIFO
// handle is given; then the converter's channel when its handle is not 0.
// A failed close stops none of the others (a channel left open could not be
// closed later: closing goes by pairs); the first failure is returned.
Status closeBoard(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                  Word converterHandle);

}  // namespace omra::discovery

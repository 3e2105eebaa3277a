// Closing the channels the board search handed out.
#include "discovery/board_close.hpp"

#include "omra/omra.h"

namespace omra::discovery {

Status closeFifoChannel(Devices &d, usb::DeviceHandle fifoHandle) {
    if (fifoHandle == nullptr) return OMRA_ERR_FAILED;
    return d.usb.close(fifoHandle) == 0 ? 0 : OMRA_ERR_CHANNEL;
}

Status closeSpiChannel(Devices &d, Word handle) {
    if (handle == 0) return OMRA_ERR_FAILED;
    return d.spi.closeChannel(handle);
}

Status closeBoard(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                  Word converterHandle) {
    if (fifoHandle != nullptr) {
        if (Status s = closeFifoChannel(d, fifoHandle)) return s;
        if (Status s = closeSpiChannel(d, fpgaHandle)) return s;
    }
    if (converterHandle != 0) return closeSpiChannel(d, converterHandle);
    return 0;
}

}  // namespace omra::discovery

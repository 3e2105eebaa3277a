// Closing the channels the board search handed out.
#include "discovery/board_close.hpp"

#include "omra/omra.h"

namespace omra::discovery {

Status closeFifoChannel(Devices &d, usb::DeviceHandle fifoHandle) {
    // A null handle is refused before the library is called, and any non-zero library status is
    // folded into OMRA_ERR_CHANNEL.
    if (fifoHandle == nullptr) return OMRA_ERR_FAILED;
    return d.usb.close(fifoHandle) == 0 ? 0 : OMRA_ERR_CHANNEL;
}

Status closeSpiChannel(Devices &d, Word handle) {
    if (handle == 0) return OMRA_ERR_FAILED;
    return d.spi.closeChannel(handle);
}

Status closeBoard(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                  Word converterHandle) {
    Status first = 0;
    // Stores only the first non-zero status while the later closes still run. With a FIFO handle
    // but fpgaHandle 0, the refusal by closeSpiChannel counts as a failure too.
    const auto keep = [&first](Status s) {
        if (first == 0) first = s;
    };
    if (fifoHandle != nullptr) {
        keep(closeFifoChannel(d, fifoHandle));
        keep(closeSpiChannel(d, fpgaHandle));
    }
    if (converterHandle != 0) keep(closeSpiChannel(d, converterHandle));
    return first;
}

}  // namespace omra::discovery

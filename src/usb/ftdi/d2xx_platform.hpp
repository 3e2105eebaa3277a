// The platform `d2xx` (Windows): the chips through their D2XX library and the
// same MPSSE/FIFO backend the Linux build runs over libftdi1. On x64 it is
// also what `native` names; on 32-bit Windows `native` stays the vendor
// libraries' binding and `d2xx` serves a machine without the SPI engine DLL.
#pragma once

#include "usb/ftdi/ftdi_backend.hpp"

namespace omra::usb::ftdi {

// The process-wide backend over FTD2XX.dll, made at first use.
FtdiBackend &d2xxBackend();

void registerD2xxPlatform();

}  // namespace omra::usb::ftdi

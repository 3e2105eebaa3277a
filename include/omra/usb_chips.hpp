/// @file
/// The USB chips the bound platform sees, chip by chip, with each channel's
/// location id, type code and name, and whether the chip's identity record
/// is the capture board's: what `omra list` shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omra {

/// One channel (interface) of a chip, as the device list gives it.
struct UsbChannelInfo {
    /// The id that opens it: on a USB bus the bus number in bits 31..24, a
    /// nibble per port from the root hub down, the interface (1 = A, 2 = B)
    /// in bits 3..0; stable across re-plugging into the same port.
    std::uint32_t locationId = 0;
    std::uint32_t type = 0;  ///< device type code of its record (4: the bench's chips)
    std::string name;        ///< the channel's name in the SPI engine's list
};

/// One chip: where it is plugged in, what it says it is, whether it can be
/// opened, its channels and its identity record.
struct UsbChipInfo {
    std::string where;        ///< "bus 1 port 2.4" on a USB bus; empty on a simulated bench
    std::string deviceNode;   ///< "/dev/bus/usb/001/007"; empty on a simulated bench
    std::uint16_t vendorId = 0;   ///< USB vendor id; 0 on a simulated bench
    std::uint16_t productId = 0;  ///< USB product id; 0 on a simulated bench
    std::string product;      ///< the chip's product string
    std::string serial;       ///< the chip's serial number string
    bool openable = true;     ///< the chip could be opened
    bool permissionDenied = false;  ///< it could not, for lack of permission
    std::string problem;      ///< why it cannot be opened, or has no channels listed
    std::vector<UsbChannelInfo> channels;  ///< none for a chip the bench does not use
    bool captureBoard = false;  ///< its identity record names the capture board
    std::int32_t identityCode = 0;  ///< 0: an identity record was read; else the code why not
    std::string identityName;   ///< the record's board name, when one was read
};

/// Lists the chips of the platform the exports run on now (see
/// platform.hpp). Reads each usable chip's identity record, which opens and
/// closes its first channel. Returns 0, or the failing device-library
/// status of the listing, or OMRA_ERR_UNKNOWN_PLATFORM.
std::int32_t listUsbChips(std::vector<UsbChipInfo> &chips);

}  // namespace omra

// The chips a platform sees, chip by chip, with their channels and identity
// records: what `omra list` shows.
#pragma once

#include <vector>

#include "omra/usb_chips.hpp"
#include "usb/devices.hpp"

namespace omra::discovery {

// Appends the chips to `chips`: from the backend's bus survey where it has
// one, else from the device list (a chip's two records, first channels
// ahead of second ones). Reads the identity record of every chip that can
// be opened. Returns 0 or the listing's failing status.
Status listChips(Devices &d, std::vector<UsbChipInfo> &chips);

}  // namespace omra::discovery

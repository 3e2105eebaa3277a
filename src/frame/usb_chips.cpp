// The chip listing of omra/usb_chips.hpp, run on the bound platform.
#include "omra/usb_chips.hpp"

#include "discovery/chip_listing.hpp"
#include "frame/binding.hpp"

namespace omra {

std::int32_t listUsbChips(std::vector<UsbChipInfo> &chips) {
    chips.clear();
    return frame::run([&](Devices &d) { return discovery::listChips(d, chips); });
}

}  // namespace omra

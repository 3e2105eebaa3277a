// Encoding a channel's location id from the chip's port path.
#include "usb/ftdi/location_id.hpp"

namespace omra::usb::ftdi {

std::optional<Word> locationIdOf(const PortPath &path, Interface which) {
    if (path.bus == 0 || path.ports.empty() || path.ports.size() > maxLocationPorts)
        return std::nullopt;
    Word id = Word(path.bus) << 24;
    unsigned shift = 20;
    for (std::uint8_t port : path.ports) {
        if (port == 0 || port > 15) return std::nullopt;
        id |= Word(port) << shift;
        shift -= 4;
    }
    return id | (Word(which) + 1);
}

}  // namespace omra::usb::ftdi

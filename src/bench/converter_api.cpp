// The converter's sample format and register addresses for C++ hosts.
#include "adc/register_access.hpp"
#include "capture/sample_format.hpp"
#include "omra/bench.hpp"

namespace omra {

SampleFormat sampleFormat(std::uint8_t deviceType, std::uint8_t port) {
    const capture::SampleFormat f = capture::sampleFormatOf(deviceType, port);
    SampleFormat format;
    // A width of 0 marks a device code without a known format, so callers test known before using
    // the other fields.
    format.known = f.width != 0;
    format.width = f.width;
    format.channels = f.channels;
    format.outputs = f.outputs;
    format.lvds = f.lvds;
    return format;
}

std::vector<std::uint16_t> readableRegisters(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> addresses;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never pass
    // last = 0xFFFF. If first is above last, the list is empty.
    for (std::uint32_t address = first; address <= last; ++address)
        if (adc::rangeReadsAddress(address, last)) addresses.push_back(std::uint16_t(address));
    return addresses;
}

}  // namespace omra

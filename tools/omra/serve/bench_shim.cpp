/*
 * Lists readable register addresses, maps a converter's type code to its bits and channels, and
 * programs the flash from an image file, keeping no state of its own between calls.
 */
#include "bench_shim.hpp"

#include "adc/register_access.hpp"
#include "capture/config_flash.hpp"
#include "frame/binding.hpp"

namespace omra::serve::shim {

std::vector<std::uint16_t> readableAddresses(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint16_t> out;
    // A last beyond 0x143 is clamped, and a first above last gives an empty list. Address 0x010
    // needs a range that reaches 0x100: asking for 0x000 to 0x0FF leaves it out.
    for (std::uint32_t a = first; a <= last && a <= lastRegisterAddress; ++a)
        if (adc::isReadableAddress(a) && (a != 0x010 || last >= 0x100))
            out.push_back(std::uint16_t(a));
    return out;
}

int resolutionBits(std::uint8_t t) {
    auto in = [t](int lo, int hi) { return t >= lo && t <= hi; };
    if (t > 58) return 0;
    if (in(0, 6)) return 8;
    if (in(7, 16) || in(21, 24) || in(37, 40)) return 10;
    if (t == 41 || t == 50) return 11;
    if (in(17, 20) || in(25, 28) || in(42, 45) || in(51, 54)) return 12;
    if (in(29, 32) || in(46, 49) || in(55, 58)) return 14;
    if (in(33, 36)) return 16;
    return 0;
}

// Code 49 gives 1, code 50 gives 2, and 59 or more gives 0, the same limit as in resolutionBits.
int channels(std::uint8_t t) { return t > 58 ? 0 : (t >= 50 ? 2 : 1); }

std::string meaning(std::int32_t, const std::string &) { return {}; }

std::int32_t programFlash(std::uint32_t fpgaHandle, const std::string &path,
                          const std::function<bool(std::size_t, std::size_t)> &progress,
                          std::size_t *bytes) {
    std::vector<std::uint8_t> image;
    // A nonzero status returns before the flash or *bytes is touched.
    if (auto s = capture::loadFlashImage(path.c_str(), image)) return s;
    *bytes = image.size();
    return capture::programFlashImage(frame::boundDevices(), fpgaHandle, image.data(),
                                      image.size(), [&](std::size_t done, std::size_t total) {
                                          progress(done, total);
                                      });
}

}  // namespace omra::serve::shim

// What the server needs beyond the exports, in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace omra::serve::shim {

std::vector<std::uint16_t> readableAddresses(std::uint32_t first, std::uint32_t last);
constexpr std::uint32_t lastRegisterAddress = 0x143;
int resolutionBits(std::uint8_t deviceType);
int channels(std::uint8_t deviceType);
std::string meaning(std::int32_t status, const std::string &exportName);
// Programs the flash from an image file; progress after each page; a true
// from cancel stops between pages.
std::int32_t programFlash(std::uint32_t fpgaHandle, const std::string &image,
                          const std::function<bool(std::size_t, std::size_t)> &progress,
                          std::size_t *bytes);

}  // namespace omra::serve::shim

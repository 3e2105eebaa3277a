// The sample conversion: device type, port, LVDS mode and bit order from
// the input, then raw word pairs. The library's word-wide conversion gives
// exactly what the rules written out bit by bit give, writes nothing past
// the pattern's end, and on a failure writes nothing at all.
#include <cstdint>
#include <vector>

#include "capture/sample_format.hpp"
#include "fuzz_support.hpp"
#include "sample_format_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    omra::fuzz::Input in(data, size);
    // Device types past 58 and modes past 2 are kept rare but reachable.
    const std::uint8_t deviceType = in.byte() % 64;
    const std::uint8_t port = in.byte() % 3;
    const std::uint8_t lvdsMode = in.byte() % 4;
    const std::uint8_t reverseBits = in.byte();
    std::vector<std::uint16_t> tempCh0, tempCh1;
    while (!in.empty()) {
        tempCh0.push_back(in.u16());
        tempCh1.push_back(in.u16());
    }
    const std::uint32_t n = std::uint32_t(tempCh0.size());
    constexpr std::uint16_t untouched = 0xA5A5;
    // Exactly n entries each, so that a write past them is seen.
    std::vector<std::uint16_t> ch0(n, untouched), ch1(n, untouched);
    std::vector<std::uint16_t> ref0(n, untouched), ref1(n, untouched);
    const std::int32_t got = omra::capture::convertSamples(deviceType, port, lvdsMode, reverseBits, n,
                                                           tempCh0.data(), tempCh1.data(),
                                                           ch0.data(), ch1.data());
    const std::int32_t expected = omra::reference::convertSamples(
        deviceType, port, lvdsMode, reverseBits, n, tempCh0.data(), tempCh1.data(), ref0.data(),
        ref1.data());
    omra::fuzz::check(got == expected, "the status is the rules' status");
    omra::fuzz::check(ch0 == ref0 && ch1 == ref1, "the outputs are the rules' outputs");
    if (got != 0)
        omra::fuzz::check(ch0 == std::vector<std::uint16_t>(n, untouched) &&
                              ch1 == std::vector<std::uint16_t>(n, untouched),
                          "a failure writes neither output");
    return 0;
}

/*
 * Reads 128 words first and the upper 128 only if the first half does not repeat, then splits the
 * words that count into bytes.
 */
#include "usb/ftdi/eeprom_image.hpp"

#include <algorithm>

namespace omra::usb::ftdi {

Result readEepromImage(const std::function<Result(int address, std::uint16_t *word)> &readWord,
                       std::vector<std::uint8_t> &image) {
    image.clear();
    std::vector<std::uint16_t> words;
    auto readWords = [&](int from, int to) -> Result {
        for (int a = from; a < to; ++a) {
            std::uint16_t v = 0;
            Result r = readWord(a, &v);
            if (r != Result::ok) return r;
            words.push_back(v);
        }
        return Result::ok;
    };
    Result r = readWords(0, 128);
    if (r != Result::ok) return r;
    std::size_t count = 256;
    // On a 64-word part address 64 answers with word 0 again, so equal halves mean 64 words. An
    // erased larger part ends here too, as 128 bytes of 0xFF.
    if (std::equal(words.begin(), words.begin() + 64, words.begin() + 64)) {
        count = 64;
    } else {
        r = readWords(128, 256);
        if (r != Result::ok) return r;
        count = std::equal(words.begin(), words.begin() + 128, words.begin() + 128) ? 128 : 256;
    }
    for (std::size_t i = 0; i < count; ++i) {
        image.push_back(std::uint8_t(words[i] & 0xFF));
        image.push_back(std::uint8_t(words[i] >> 8));
    }
    return Result::ok;
}

}  // namespace omra::usb::ftdi

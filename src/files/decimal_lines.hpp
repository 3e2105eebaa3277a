// Codes as decimal lines ("%d\n"), formatted into large blocks, each handed
// to the sink with one call: the sample-file writers' one formatting.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace omra::files {

// "65535\n" is the longest line.
inline constexpr std::size_t longestDecimalLine = 6;
inline constexpr std::size_t decimalBlockSize = 1024 * 1024;

template <typename Sink>
void formatDecimalLines(const std::uint16_t *codes, std::size_t count, std::vector<char> &buffer,
                        Sink &&sink) {
    if (buffer.size() < longestDecimalLine) buffer.resize(decimalBlockSize);
    char *const block = buffer.data();
    char *const end = block + buffer.size();
    char *p = block;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::size_t(end - p) < longestDecimalLine) {
            sink(block, std::size_t(p - block));
            p = block;
        }
        p = std::to_chars(p, end, codes[i]).ptr;
        *p++ = '\n';
    }
    if (p != block) sink(block, std::size_t(p - block));
}

}  // namespace omra::files

// numpy's .npy format, as far as sample files need it: the header of a 1-D or
// 2-D array read back, and the header of a 1-D uint16 array written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace omra::files {

// The magic string every .npy file starts with.
inline constexpr std::string_view npyMagic{"\x93NUMPY", 6};

// The element types a sample array may have.
enum class NpyKind { signedInteger, unsignedInteger, floating };

struct NpyHeader {
    NpyKind kind = NpyKind::unsignedInteger;
    std::size_t itemBytes = 0;  // 1, 2, 4 or 8
    bool bigEndian = false;
    bool fortranOrder = false;
    std::size_t rows = 0;     // the first dimension
    std::size_t columns = 1;  // the second, 1 for a 1-D array
    std::size_t dataOffset = 0;  // where the elements start
};

// Parses the header at the start of `bytes` (which holds at least the whole
// header); on failure returns false with `error` saying what was expected.
bool parseNpyHeader(std::string_view bytes, NpyHeader &header, std::string &error);

// The header of a 1-D little-endian uint16 array of `count` elements, padded
// so that the data starts on a 64-byte boundary.
std::string npyUint16Header(std::size_t count);

}  // namespace omra::files

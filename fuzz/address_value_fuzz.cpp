// The address/value file. Any bytes as a file: one pair per line after the
// first (a line of more than 99 characters in pieces), stored into arrays of
// exactly that many entries; each pair is two fields of at most two
// hexadecimal digits, or (0, 0). A first byte 0xFF: the bytes are pairs of
// bytes, stored and read back unchanged.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/address_value_file.hpp"
#include "fuzz_support.hpp"

namespace {

using omra::fuzz::check;

// The pieces the reader takes from the file, in order.
std::vector<std::string> piecesOf(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> out;
    std::string piece;
    for (std::size_t i = 0; i < size; ++i) {
        piece.push_back(char(data[i]));
        if (data[i] == '\n' || piece.size() == 99) {
            out.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void readAny(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile file("pairs.txt");
    const auto pieces = piecesOf(data, size);
    const std::size_t pairs = pieces.size() > 1 ? pieces.size() - 1 : 0;
    // Exactly as many entries as the file has lines after the first.
    std::vector<std::uint32_t> addresses(pairs), values(pairs);
    check(omra::files::restoreAddressValueFile(file.write(data, size), addresses.data(),
                                               values.data()) == 0,
          "an existing file is read");
    for (std::size_t i = 0; i < pairs; ++i) {
        check(addresses[i] <= 0xFF && values[i] <= 0xFF, "a field holds two digits at most");
        // The line's first character that is not a blank must be a digit.
        const std::string &line = pieces[i + 1];
        std::size_t at = 0;
        while (at < line.size() && line[at] != '\0' && std::strchr(" \t\n\v\f\r", line[at])) ++at;
        if (at == line.size() || !isHex(line[at]))
            check(addresses[i] == 0 && values[i] == 0, "a line without a leading digit stores (0, 0)");
        std::uint32_t a = 1, v = 1;
        const bool matched = omra::files::parseAddressValueLine(line.c_str(), &a, &v);
        check(a == addresses[i] && v == values[i], "the file stores what its line reads as");
        if (!matched) check(a == 0 && v == 0, "a line that does not match reads as (0, 0)");
    }
}

void roundTrip(omra::fuzz::Input &in) {
    std::size_t size = 0;
    const std::uint8_t *data = in.rest(&size);
    static omra::fuzz::ScratchFile file("pairs-written.txt");
    std::vector<std::uint32_t> addresses, values;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        addresses.push_back(data[i]);
        values.push_back(data[i + 1]);
    }
    check(omra::files::storeAddressValueFile(file.path(), std::uint32_t(addresses.size()),
                                             addresses.data(), values.data()) == 0,
          "the file is written");
    std::vector<std::uint32_t> a(addresses.size()), v(values.size());
    check(omra::files::restoreAddressValueFile(file.path(), a.data(), v.data()) == 0,
          "the file is read");
    check(a == addresses && v == values, "pairs of bytes come back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, readAny);
}

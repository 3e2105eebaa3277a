// The register list's hexadecimal field: up to eight digits before its NUL
// make a 32-bit number; an empty field or any other character gives -1.
#include <cstdint>
#include <string>

#include "adc/register_list_file.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string field(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
    const std::int32_t got = omra::adc::parseHexField(field.c_str());

    std::int64_t expected = field.empty() || field[0] == '\0' ? -1 : 0;
    for (std::size_t i = 0; expected >= 0 && i < 8 && i < field.size() && field[i] != '\0'; ++i) {
        const char c = field[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        expected = digit < 0 ? -1 : expected * 16 + digit;
    }
    omra::fuzz::check(expected < 0 ? got == -1 : std::uint32_t(got) == std::uint32_t(expected),
                      "the field's value is its first eight digits, -1 for a stray character");
    return 0;
}

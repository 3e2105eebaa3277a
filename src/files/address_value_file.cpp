// Writing and reading the address/value file.
#include "files/address_value_file.hpp"

#include "files/text_file.hpp"

namespace omra::files {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One field: blanks, then one or two hexadecimal digits. Unlike a scanf
// conversion it takes no sign and no "0x", which no stored file holds.
bool takeField(const char *&at, std::uint32_t *value) {
    while (isBlank(*at)) ++at;
    int digit = hexDigit(*at);
    if (digit < 0) return false;
    std::uint32_t v = std::uint32_t(digit);
    ++at;
    if ((digit = hexDigit(*at)) >= 0) {
        v = v << 4 | std::uint32_t(digit);
        ++at;
    }
    *value = v;
    return true;
}

}  // namespace

bool parseAddressValueLine(const char *line, std::uint32_t *address, std::uint32_t *value) {
    const char *at = line;
    std::uint32_t a = 0, v = 0;
    // The blanks between the fields, the TAB among them, are skipped by the
    // second field.
    if (!takeField(at, &a) || !takeField(at, &v)) {
        *address = *value = 0;
        return false;
    }
    *address = a;
    *value = v;
    return true;
}

Status storeAddressValueFile(const char *path, std::uint32_t count,
                             const std::uint32_t *addresses, const std::uint32_t *values) {
    File f = openFile(path, "w");
    if (!f) return openFailureStatus();
    std::fputs("Address\tValue\n", f.get());
    for (std::uint32_t i = 0; i < count; ++i)
        std::fprintf(f.get(), "%02x\t%02x\n", unsigned(addresses[i]), unsigned(values[i]));
    return OMRA_OK;
}

Status restoreAddressValueFile(const char *path, std::uint32_t *addresses,
                               std::uint32_t *values) {
    File f = openFile(path, "r");
    if (!f) return openFailureStatus();
    char line[lineBufferSize];
    if (!std::fgets(line, sizeof line, f.get())) return OMRA_OK;  // the heading, unread
    for (std::size_t i = 0; std::fgets(line, sizeof line, f.get()); ++i) {
        (void)parseAddressValueLine(line, &addresses[i], &values[i]);
    }
    return OMRA_OK;
}

}  // namespace omra::files

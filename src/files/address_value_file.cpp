#include "files/address_value_file.hpp"

#include "files/text_file.hpp"

namespace omra::files {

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
        unsigned address = 0, value = 0;
        if (std::sscanf(line, "%2x\t%2x", &address, &value) != 2) address = value = 0;
        addresses[i] = address;
        values[i] = value;
    }
    return OMRA_OK;
}

}  // namespace omra::files

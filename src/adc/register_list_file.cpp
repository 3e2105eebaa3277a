// Writing register list files and replaying them into the converter.
#include "adc/register_list_file.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "adc/register_access.hpp"
#include "files/file.hpp"
#include "omra/omra.h"

namespace omra::adc {

namespace {

using files::File;
using files::openFile;

constexpr int tab = '\t';

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first character after any TABs, then the next `length - 1` characters
// as they come. A field cut short by the end of the file holds EOF's byte,
// which no hexadecimal field accepts.
void readField(std::FILE *f, char *field, int length) {
    int c;
    do c = std::fgetc(f);
    while (c == tab);
    field[0] = char(c);
    for (int i = 1; i < length; ++i) field[i] = char(std::fgetc(f));
    field[length] = '\0';
}

struct Entries {
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    bool badValue = false;
};

Entries readEntries(std::FILE *f) {
    Entries e;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        if (c != tab) continue;  // names, spaces, line ends
        char address[5];
        char value[3];
        readField(f, address, 4);
        readField(f, value, 2);
        // A bad address field reads as -1, whose low bits are the pause address.
        e.addresses.push_back(std::uint16_t(parseHexField(address)));
        const bool twoDigits = hexDigit(value[0]) >= 0 && hexDigit(value[1]) >= 0;
        if (!twoDigits) e.badValue = true;
        e.values.push_back(std::uint8_t(parseHexField(value)));
    }
    return e;
}

}  // namespace

std::int32_t parseHexField(const char *field) {
    if (field[0] == '\0') return -1;
    std::uint32_t number = 0;
    for (int i = 0; i < 8 && field[i] != '\0'; ++i) {
        const int digit = hexDigit(static_cast<unsigned char>(field[i]));
        if (digit < 0) return -1;
        number = (number << 4) | std::uint32_t(digit);
    }
    return static_cast<std::int32_t>(number);
}

Status writeRegisterListFile(const char *path, const char *nameTable,
                             const std::uint16_t *addresses, const std::uint8_t *values,
                             std::uint8_t nameWidth, std::uint8_t count) {
    if (!path || !nameTable || !addresses || !values || nameWidth == 0 || count == 0)
        return OMRA_ERR_FAILED;
    File f = openFile(path, "w+");
    if (!f) return OMRA_ERR_FAILED;
    try {
        std::string column(nameWidth, ' ');
        for (std::size_t i = 0; i < count; ++i) {
            const char *row = nameTable + i * nameWidth;
            column.assign(nameWidth, ' ');
            for (std::size_t k = 0; k < nameWidth && row[k] != '\0'; ++k) column[k] = row[k];
            std::fprintf(f.get(), "%s\t%04x\t%02x\n", column.c_str(), unsigned(addresses[i]),
                         unsigned(values[i]));
        }
    } catch (const std::bad_alloc &) {
        return OMRA_ERR_FAILED;
    }
    return OMRA_OK;
}

Status replayRegisterListFile(Devices &d, const std::uint32_t *handle, const char *path) {
    if (!handle || *handle == 0 || !path) return OMRA_ERR_FAILED;
    File f = openFile(path, "r");
    if (!f) return OMRA_ERR_FAILED;
    Entries e;
    try {
        e = readEntries(f.get());
    } catch (const std::bad_alloc &) {
        return OMRA_ERR_FAILED;
    }
    f.reset();
    // A broken value would be sent as 0xFF; refuse the file before it
    // reaches the converter. No entry at all is refused the same way.
    if (e.badValue || e.addresses.empty()) return OMRA_ERR_FAILED;
    const Status status =
        writeRegisterList(d, handle, std::uint32_t(e.addresses.size()), e.addresses.data(),
                          e.values.data());
    return status == OMRA_OK ? OMRA_OK : OMRA_ERR_FAILED;
}

}  // namespace omra::adc

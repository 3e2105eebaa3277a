// Reading the clock table file and finding a rate's entry in it.
#include "capture/clock_table.hpp"

#include <cstdio>
#include <cstring>

#include "files/file.hpp"

namespace omra::capture {

// Loads a text table of clock settings into a fixed array and looks entries up by rate.
// readClockTable passes each piece of text to parseClockTableLine, which has parseKeyedNumbers
// collect one number per key. The order of these keys fixes the index of each value, so it must
// match the assignments in parseClockTableLine.
const char *const clockTableKeys[clockTableKeyCount] = {
    "Fs = ", "R = ", "N = ", "M = ", "D = ", "C34LF = ", "R3LF = ", "R4LF = ", "CPG = ",
};

namespace {

constexpr int maxDigits = 15;  // further digits of a longer run are not used
constexpr std::int64_t saturated = 2147483647;

std::int32_t digitsAt(const char *p) {
    std::int64_t value = 0;
    for (int n = 0; n < maxDigits && *p >= '0' && *p <= '9'; ++n, ++p)
        value = value * 10 + (*p - '0');
    // Fifteen digits fit in 64 bits, so only this clamp limits the result: 5000000000 gives
    // 2147483647. Text without a leading digit gives 0.
    return std::int32_t(value > saturated ? saturated : value);
}

}  // namespace

int parseKeyedNumbers(const char *line, const char *const *keys, std::uint8_t keyCount,
                      std::int32_t *values) {
    if (!line || !keys || !values) return keyArgumentMissing;
    for (std::uint8_t k = 0; k < keyCount; ++k) values[k] = 0;
    for (std::uint8_t k = 0; k < keyCount; ++k) {
        const char *key = keys[k];
        // Each search starts at the beginning of the line, so the keys may stand in any order
        // there. A null key counts as missing.
        const char *at = key ? std::strstr(line, key) : nullptr;
        if (!at) return keyMissing;
        values[k] = digitsAt(at + std::strlen(key));
    }
    return keysFound;
}

ClockTableEntry parseClockTableLine(const char *line) {
    std::int32_t v[clockTableKeyCount];
    // The result is not needed: values not found are already 0, so a blank line becomes an
    // all-zero entry.
    parseKeyedNumbers(line, clockTableKeys, clockTableKeyCount, v);
    ClockTableEntry e{};
    e.rate = std::uint32_t(v[0]);
    e.row.R = std::uint32_t(v[1]);
    e.row.N = std::uint32_t(v[2]);
    e.row.M = std::uint8_t(v[3]);
    e.row.D1 = std::uint32_t(v[4]);
    e.row.D2 = std::uint32_t(v[4]);
    e.row.C34LF = std::uint8_t(v[5]);
    e.row.R3LF = std::uint8_t(v[6]);
    e.row.R4LF = std::uint8_t(v[7]);
    e.row.CPG = std::uint8_t(v[8]);
    return e;
}

bool readClockTable(const char *path, ClockTable &table) {
    // Cleared first, so a failed open leaves an empty table rather than old entries.
    table = ClockTable{};
    if (!path) return false;
    files::File file = files::openFile(path, "r");
    if (!file) return false;
    char buffer[clockTableReadSize];
    while (table.count < clockTableCapacity &&
           std::fgets(buffer, int(sizeof buffer), file.get()))
        table.entries[table.count++] = parseClockTableLine(buffer);
    return true;
}

// The pointer leads into the table itself, so it must not be used after the table is gone or read
// again.
const ClockTableEntry *findClockTableEntry(const ClockTable &table, std::uint32_t rate) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].rate == rate) return &table.entries[i];
    return nullptr;
}

}  // namespace omra::capture

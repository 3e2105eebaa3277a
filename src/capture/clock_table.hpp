// The clock table file: one entry per line, nine numbers each written right
// after its key ("Fs = 10000 :\t{R = 125; N = 7500; ...}").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace omra::capture {

// Keys in the order they are looked for; their final blank belongs to them.
inline constexpr std::size_t clockTableKeyCount = 9;
extern const char *const clockTableKeys[clockTableKeyCount];

// Lines past this many are ignored.
inline constexpr std::size_t clockTableCapacity = 256;
// Size of the line buffer: a longer line is read in pieces of 199 characters,
// and each piece is an entry of its own.
inline constexpr std::size_t clockTableReadSize = 200;

struct ClockTableRow {
    std::uint32_t D1;
    std::uint32_t D2;
    std::uint32_t R;
    std::uint32_t N;
    std::uint8_t M;
    std::uint8_t CPG;
    std::uint8_t C34LF;
    std::uint8_t R3LF;
    std::uint8_t R4LF;
};

struct ClockTableEntry {
    std::uint32_t rate;
    ClockTableRow row;
};

struct ClockTable {
    std::array<ClockTableEntry, clockTableCapacity> entries{};
    std::size_t count = 0;  // lines read
};

// Looks each key up in the line (first occurrence, case-sensitive) and takes
// the run of decimal digits right after it. Every value is zeroed first.
// Gives keysFound, keyMissing (stopped at the first missing key, which and
// every later key keep 0) or keyArgumentMissing (a null line, key list or
// output).
inline constexpr int keysFound = 0;
inline constexpr int keyArgumentMissing = 1;
inline constexpr int keyMissing = 2;
int parseKeyedNumbers(const char *line, const char *const *keys, std::uint8_t keyCount,
                      std::int32_t *values);

// Entry of one line of the table; a missing key gives 0 for it and every
// later key.
ClockTableEntry parseClockTableLine(const char *line);

// Reads the table file afresh. False when it cannot be opened (or path is null).
bool readClockTable(const char *path, ClockTable &table);

// First entry whose rate equals the rate, or null.
const ClockTableEntry *findClockTableEntry(const ClockTable &table, std::uint32_t rate);

}  // namespace omra::capture

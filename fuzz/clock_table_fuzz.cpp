// The clock table file. Any bytes as a file: every piece of at most 199
// characters is an entry, up to 256, each what its line parses to; a key
// that is missing gives 0 for it and every later key. A first byte 0xFF:
// nine numbers in the line the divider search writes come back as written.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/clock_table.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace omra::capture;
using omra::fuzz::check;

// Compares field by field, so bytes of padding between fields can never make two equal entries
// differ.
bool sameEntry(const ClockTableEntry &a, const ClockTableEntry &b) {
    return a.rate == b.rate && a.row.D1 == b.row.D1 && a.row.D2 == b.row.D2 && a.row.R == b.row.R &&
           a.row.N == b.row.N && a.row.M == b.row.M && a.row.CPG == b.row.CPG &&
           a.row.C34LF == b.row.C34LF && a.row.R3LF == b.row.R3LF && a.row.R4LF == b.row.R4LF;
}

// Splits the bytes into pieces on its own and holds the file reader to that split: the same number
// of entries, each equal to what the line parser makes of its piece alone.
void readAny(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile file("clock.txt");
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < size; ++i) {
        piece.push_back(char(data[i]));
        // The newline stays in its piece. A line of 450 characters before its newline gives pieces
        // of 199, 199 and 53, each of which has to become an entry of its own.
        if (data[i] == '\n' || piece.size() == clockTableReadSize - 1) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    // The last line may lack its newline. An empty input leaves no piece at all, so the table must
    // then count 0 entries.
    if (!piece.empty()) pieces.push_back(piece);

    auto table = std::make_unique<ClockTable>();
    check(readClockTable(file.write(data, size), *table), "an existing table is read");
    check(table->count == std::min(pieces.size(), clockTableCapacity), "one entry per piece, 256 at most");
    for (std::size_t i = 0; i < table->count; ++i) {
        // Both sides see the piece as a C string, so whatever follows a NUL byte inside it counts
        // for nothing.
        check(sameEntry(table->entries[i], parseClockTableLine(pieces[i].c_str())),
              "an entry is what its line parses to");
        std::int32_t values[clockTableKeyCount];
        const int r = parseKeyedNumbers(pieces[i].c_str(), clockTableKeys, clockTableKeyCount, values);
        check(r == 0 || r == 2, "all keys found, or stopped at a missing one");
        bool missing = false;
        for (std::size_t k = 0; k < clockTableKeyCount; ++k) {
            // The flag stays set from the first absent key on, so a later key that does stand in
            // the line is still expected to give 0.
            missing = missing || std::strstr(pieces[i].c_str(), clockTableKeys[k]) == nullptr;
            check(values[k] >= 0, "a value is a run of digits");
            if (missing) check(values[k] == 0, "a missing key gives 0 for it and every later key");
        }
        check((r == 2) == missing, "2 exactly when a key is missing");
    }
}

void roundTrip(omra::fuzz::Input &in) {
    std::uint32_t v[clockTableKeyCount];
    // The mask keeps each number within 31 bits, so that it fits the signed 32-bit values the
    // parser fills in.
    for (auto &x : v) x = in.u32() & 0x7FFFFFFF;
    // At ten digits a number the text takes 159 characters, so the line is never cut.
    char line[clockTableReadSize];
    std::snprintf(line, sizeof line,
                  "Fs = %u :\t{R = %u; N = %u; M = %u; D = %u; C34LF = %u; R3LF = %u; R4LF = %u; CPG = %u}\n",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    const ClockTableEntry e = parseClockTableLine(line);
    // The one number after D fills both D1 and D2. A number for an 8-bit field wraps: 300 written
    // for M is expected back as 44.
    check(e.rate == v[0] && e.row.R == v[1] && e.row.N == v[2] && e.row.M == std::uint8_t(v[3]) &&
              e.row.D1 == v[4] && e.row.D2 == v[4] && e.row.C34LF == std::uint8_t(v[5]) &&
              e.row.R3LF == std::uint8_t(v[6]) && e.row.R4LF == std::uint8_t(v[7]) &&
              e.row.CPG == std::uint8_t(v[8]),
          "the numbers of a written line come back, 8-bit fields as their low byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, readAny);
}

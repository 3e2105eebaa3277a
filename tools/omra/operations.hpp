// The bench operations the tool and the bench page share: each runs one job
// through an open session and the exports, throws SessionError on a failure
// and returns what the job found, for the report module to write and the
// tool to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "omra/session.hpp"

namespace omra::operations {

// The capture board's state as omraGetVraxInfo reports it.
struct BoardInfo {
    std::uint8_t statusFlags = 0, setupField = 0, clockField = 0, clockFlag = 0;
    std::uint8_t register14Field = 0, register15 = 0;
    std::string libraryVersion, identityText;
};
BoardInfo readBoardInfo(const Session &boards);

// The readable registers 0..0x143 and their values, in the exports' order.
struct Registers {
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
};
Registers readAllRegisters(const Session &boards);
Registers readRegisters(const Session &boards, const std::vector<std::uint16_t> &addresses);
// Writes in order, at most 255 a call as the export takes them.
Registers writeRegisters(const Session &boards, const std::vector<std::uint16_t> &addresses,
                         const std::vector<std::uint8_t> &values);

// The readable registers of first..last read with bank 1, then bank 2 selected.
struct BankComparison {
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> bank1, bank2;
    int differences = 0;
};
BankComparison compareBanks(const Session &boards, std::uint16_t first, std::uint16_t last);

// Appends the divider setting of a rate to a clock table; the line appended.
ClockTableLine addClockRate(std::uint32_t rate, std::uint8_t windowSelector,
                            const std::string &tablePath);

// Programs the synthesizer from a clock-table entry.
struct ClockProgramming {
    // On a simulated bench the words the synthesizer received; on hardware
    // the ones the chosen entry gives.
    std::vector<std::uint32_t> words;
    bool simulated = false;
    double outputHz = 0, vcoHz = 0, referenceHz = 0;  // the simulated synthesizer's
};
ClockProgramming programClock(const Session &boards, std::uint8_t selector,
                              const std::string &tablePath, std::uint32_t rate, bool flag);

// Where a flash read-back first differs from the image; none when it holds it.
std::optional<std::size_t> firstDifference(const std::vector<std::uint8_t> &image,
                                           const std::vector<std::uint8_t> &back);

// A capture's first codes with its smallest and largest, as reported.
struct ChannelSummary {
    std::vector<std::uint16_t> first;  // at most 5
    std::optional<std::uint16_t> min, max;
};
ChannelSummary summarize(const std::vector<std::uint16_t> &codes);

}  // namespace omra::operations

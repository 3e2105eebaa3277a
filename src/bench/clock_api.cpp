// Clock-table lines and synthesizer words for C++ hosts: the arithmetic of
// the clock exports, without the board.
#include <memory>

#include "capture/clock_table.hpp"
#include "capture/divider_search.hpp"
#include "capture/synthesizer.hpp"
#include "omra/bench.hpp"
#include "omra/omra.h"

namespace omra {

// The divider search runs before any field of line is written, so a failed search returns its
// status and leaves the caller's struct as it was.
Status clockTableLine(std::uint32_t rate, std::uint8_t windowSelector, ClockTableLine &line) {
    capture::DividerSetting s{};
    if (Status st = capture::searchDividers(rate, windowSelector, &s)) return st;
    const auto window = capture::frequencyWindow(windowSelector);
    line.rate = rate;
    line.windowLow = window.low;
    line.windowHigh = window.high;
    line.R = capture::fixedR;
    line.N = s.N;
    line.M = s.M;
    line.D = s.D;
    line.text = capture::clockTableLine(rate, s);
    // One trailing newline is dropped so hosts get a bare line. The empty check comes first
    // because back() on an empty string is undefined.
    if (!line.text.empty() && line.text.back() == '\n') line.text.pop_back();
    return OMRA_OK;
}

// words is cleared on entry and filled as each word is built, so a failure part way leaves a
// partial list. Use it only when the status is OMRA_OK.
Status synthesizerWords(const std::string &tablePath, std::uint8_t tableSelector,
                        std::uint32_t rate, std::vector<std::uint32_t> &words) {
    words.clear();
    // The table is 256 entries: too large for the stack of every host.
    auto table = std::make_unique<capture::ClockTable>();
    if (!capture::readClockTable(tablePath.c_str(), *table)) return OMRA_ERR_CLOCK_TABLE_OPEN;
    const capture::ClockTableEntry *entry = &table->entries[0];
    // Selectors up to lastLookupSelector find the row by rate. Higher ones keep the table's first
    // entry, and rate is then not consulted.
    if (tableSelector <= capture::lastLookupSelector) {
        entry = capture::findClockTableEntry(*table, rate);
        if (!entry) return OMRA_ERR_RATE_NOT_IN_TABLE;
    }
    const capture::SynthSettings settings = capture::synthSettingsOf(entry->row);
    std::uint32_t w = 0;
    // Register 0 with the flag set comes first, ahead of the synthWordOrder words built with it
    // clear.
    if (Status s = capture::buildSynthWord(0, settings, true, &w)) return s;
    words.push_back(w);
    for (std::uint8_t reg : capture::synthWordOrder) {
        if (Status s = capture::buildSynthWord(reg, settings, false, &w)) return s;
        words.push_back(w);
    }
    return OMRA_OK;
}

}  // namespace omra

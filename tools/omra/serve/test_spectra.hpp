// The spectra of the last test run's rows, which the page opens from its
// results table: each row's spectrum as the spectrum plot draws it (at most
// 2048 points, the tones marked) with its figures. The last `maxRows` rows
// are kept: a run of many trials keeps its latest.
#pragma once

#include <httplib.h>

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "omra/measurement.hpp"

namespace omra::serve {

class TestSpectra {
public:
    static constexpr std::size_t maxRows = 512;

    // Replaces what an earlier run kept.
    void keep(const measurement::TestRun &run);
    // {"rows": n, "first": index of the first kept}; the row `index` of the
    // run (0-based, in the order of its rows) or nothing.
    nlohmann::ordered_json summary() const;
    std::optional<nlohmann::ordered_json> row(std::size_t index) const;

private:
    mutable std::mutex mutex_;
    std::size_t rows_ = 0;
    std::deque<nlohmann::ordered_json> kept_;  // the last rows, in order
};

// GET /api/test/spectra (the summary), GET /api/test/spectrum?row=N.
void addTestSpectraRoutes(httplib::Server &http, const TestSpectra &spectra);

}  // namespace omra::serve

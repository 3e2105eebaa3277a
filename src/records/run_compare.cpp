// Runs side by side: rows matched by channel, trial and sweep point, in the
// first run's order, then the rows only later runs have.
#include <tuple>

#include "omra/records.hpp"

namespace omra::records {

RunComparison compareRuns(Store &store, const std::vector<std::int64_t> &ids) {
    RunComparison c;
    for (std::int64_t id : ids) c.runs.push_back(store.get(id));
    using Key = std::tuple<int, unsigned, long long>;
    auto keyOf = [](const RunRow &row) {
        return Key{row.channel, row.trial, row.point ? (long long)*row.point : -1LL};
    };
    std::vector<Key> keys;
    for (const Run &run : c.runs)
        for (const RunRow &row : run.rows) {
            const Key k = keyOf(row);
            bool seen = false;
            for (const Key &have : keys) seen = seen || have == k;
            if (!seen) keys.push_back(k);
        }
    for (const Key &k : keys) {
        RunComparison::Line line;
        line.channel = std::get<0>(k);
        line.trial = std::get<1>(k);
        if (std::get<2>(k) >= 0) line.point = unsigned(std::get<2>(k));
        for (const Run &run : c.runs) {
            std::optional<Figures> f;
            for (const RunRow &row : run.rows)
                if (keyOf(row) == k) {
                    f = row.figures;
                    break;
                }
            line.figures.push_back(f);
        }
        c.lines.push_back(std::move(line));
    }
    for (Run &run : c.runs) run.rows.clear();
    return c;
}

}  // namespace omra::records

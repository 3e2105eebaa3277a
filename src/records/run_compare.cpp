// Runs side by side: rows matched by channel, trial and sweep point, in the
// first run's order, then the rows only later runs have.
#include <map>
#include <tuple>

#include "omra/records.hpp"

namespace omra::records {

RunComparison compareRuns(Store &store, const std::vector<std::int64_t> &ids) {
    RunComparison c;
    for (std::int64_t id : ids) c.runs.push_back(store.get(id));
    using Key = std::tuple<int, unsigned, long long>;
    std::map<Key, std::size_t> lineOf;
    for (std::size_t r = 0; r < c.runs.size(); ++r)
        for (const RunRow &row : c.runs[r].rows) {
            const Key k{row.channel, row.trial, row.point ? (long long)*row.point : -1LL};
            auto [it, added] = lineOf.try_emplace(k, c.lines.size());
            if (added) {
                RunComparison::Line line;
                line.channel = row.channel;
                line.trial = row.trial;
                line.point = row.point;
                line.figures.resize(c.runs.size());
                c.lines.push_back(std::move(line));
            }
            auto &slot = c.lines[it->second].figures[r];
            if (!slot) slot = row.figures;  // a run's first row of that key
        }
    for (Run &run : c.runs) run.rows.clear();
    return c;
}

}  // namespace omra::records

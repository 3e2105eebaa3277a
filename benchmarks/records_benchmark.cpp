// Run records on SQLite and PostgreSQL: recording a run of 1,000 rows, and
// listing and comparing runs in a store of 100,000 rows (100 runs of 1,000).
// The PostgreSQL half needs a server: OMRA_BENCH_POSTGRESQL names a database
// that may be emptied, e.g. a throwaway cluster of
//   tests/records/postgresql_cluster.sh start /tmp/pg.url
//   OMRA_BENCH_POSTGRESQL=$(cat /tmp/pg.url) omra_benchmarks --benchmark_filter=Records
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "omra/records.hpp"

namespace {

namespace rec = omra::records;

// The benchmark names spell out 1000 rows, 100 runs and 100000 rows, so a change to either
// constant needs new names too.
constexpr std::size_t rowsPerRun = 1000;
constexpr std::size_t runsInStore = 100;

// Builds a run from `part` alone, so the same number gives the same rows in each store. Parts
// repeat every 10 and lots every 3: 13 gives "p3" and "lot-1".
rec::Run makeRun(unsigned part) {
    rec::Run run;
    run.kind = rec::RunKind::Test;
    run.part = std::string("p").append(std::to_string(part % 10));
    run.labels = {std::string("lot-").append(std::to_string(part % 3))};
    run.platform = "sim";
    run.device = "ADC12";
    run.fsHz = 100e6;
    run.finHz = 10e6;
    run.samples = 65536;
    run.trials = rowsPerRun;
    for (std::size_t i = 0; i < rowsPerRun; ++i) {
        rec::RunRow row;
        row.name = "ADC12";
        row.trial = unsigned(i + 1);
        row.fsHz = 100e6;
        row.finHz = 10e6;
        // Figures step by 0.1 from 50.0 to 79.9. As 7 and 300 share no factor, 300 rows in a row
        // meet each value once; row 0, figure 0 of part 1 is 50.1.
        for (std::size_t f = 0; f < rec::figureCount; ++f) row.figures[f] = 50 + double((i * 7 + f + part) % 300) / 10;
        row.harmonicsDbc = {-80, -85, -90, -95, -100};
        run.rows.push_back(std::move(row));
    }
    return run;
}

// A fresh store of each kind; "" where there is none.
std::string location(bool postgres) {
    if (postgres) {
        // An unset variable and an empty one both give "", which the callers take as no server.
        const char *url = std::getenv("OMRA_BENCH_POSTGRESQL");
        return url && *url ? url : "";
    }
    // The process id keeps two benchmark processes off each other's file; being static, the path
    // is the same for each call within one.
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         std::string("omra-bench-").append(std::to_string(getpid())).append(".sqlite"))
            .string();
    return path;
}

// SkipWithError does not leave the caller, so each caller must test for the empty location again
// and return before it opens a store.
void skipWithoutStore(benchmark::State &state, const std::string &where) {
    if (where.empty()) state.SkipWithError("no PostgreSQL server: set OMRA_BENCH_POSTGRESQL");
}

void recordRun(benchmark::State &state, bool postgres) {
    const std::string where = location(postgres);
    skipWithoutStore(state, where);
    if (where.empty()) return;
    rec::Store store = rec::Store::open(where);
    const rec::Run run = makeRun(1);
    for (auto _ : state) {
        // Each round records a fresh copy, so nothing record() may change in its argument reaches
        // the next round. The copying is part of the time measured.
        rec::Run copy = run;
        benchmark::DoNotOptimize(store.record(copy));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * rowsPerRun));
}
void Records_RecordRunOf1000Rows_Sqlite(benchmark::State &state) { recordRun(state, false); }
void Records_RecordRunOf1000Rows_Postgresql(benchmark::State &state) { recordRun(state, true); }
BENCHMARK(Records_RecordRunOf1000Rows_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_RecordRunOf1000Rows_Postgresql)->Unit(benchmark::kMillisecond);

// A store of 100,000 rows of its own, made once per kind.
rec::Store &bigStore(bool postgres, const std::string &where) {
    static std::map<bool, std::unique_ptr<rec::Store>> stores;
    auto &s = stores[postgres];
    if (!s) {
        // SQLite gets a second file beside the one recordRun fills. PostgreSQL has one database
        // for both, where only the label tells the runs apart.
        const std::string at = postgres ? where : std::string(where).append(".big");
        // Clears a file left by an earlier process with the same id; a file that does not exist is
        // no error here.
        if (!postgres) std::filesystem::remove(at);
        s = std::make_unique<rec::Store>(rec::Store::open(at));
        rec::RunFilter marker;
        marker.label = "bench-big";
        // A PostgreSQL database may still hold the runs of an earlier process; with 100 or more
        // labelled runs there, the slow fill is left out.
        if (s->list(marker).size() < runsInStore) {
            for (unsigned r = 0; r < runsInStore; ++r) {
                rec::Run run = makeRun(r);
                // The marker that bigRuns() filters on and that the check above counts; without it
                // these runs would not be found again.
                run.labels.push_back("bench-big");
                s->record(run);
            }
        }
    }
    return *s;
}

// The big store of a kind, or null (the benchmark skipped) where there is none.
rec::Store *bigStoreOrSkip(benchmark::State &state, bool postgres) {
    const std::string where = location(postgres);
    skipWithoutStore(state, where);
    return where.empty() ? nullptr : &bigStore(postgres, where);
}

rec::RunFilter bigRuns() {
    rec::RunFilter filter;
    filter.label = "bench-big";
    return filter;
}

void listRuns(benchmark::State &state, bool postgres, bool byFigure) {
    rec::Store *big = bigStoreOrSkip(state, postgres);
    if (!big) return;
    rec::Store &store = *big;
    rec::RunFilter filter = bigRuns();
    // Of makeRun's 300 figure values only 79.5 to 79.9 pass, 5 in 300, or some 17 rows of a run's
    // 1000. The condition is parsed once, outside the timed loop.
    if (byFigure) filter.figures = {rec::parseFigureCondition("sinad_dbc>=79.5")};
    for (auto _ : state) benchmark::DoNotOptimize(store.list(filter));
}
void Records_List100Runs_Sqlite(benchmark::State &state) { listRuns(state, false, false); }
void Records_List100Runs_Postgresql(benchmark::State &state) { listRuns(state, true, false); }
void Records_ListByFigureOver100000Rows_Sqlite(benchmark::State &state) { listRuns(state, false, true); }
void Records_ListByFigureOver100000Rows_Postgresql(benchmark::State &state) { listRuns(state, true, true); }
BENCHMARK(Records_List100Runs_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_List100Runs_Postgresql)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_ListByFigureOver100000Rows_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_ListByFigureOver100000Rows_Postgresql)->Unit(benchmark::kMillisecond);

void compareRuns(benchmark::State &state, bool postgres) {
    rec::Store *big = bigStoreOrSkip(state, postgres);
    if (!big) return;
    rec::Store &store = *big;
    std::vector<std::int64_t> ids;
    for (const auto &s : store.list(bigRuns())) ids.push_back(s.id);
    // The smaller of the two counts is taken because resize() would otherwise pad the list with
    // ids of 0.
    ids.resize(std::min<std::size_t>(ids.size(), std::size_t(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(rec::compareRuns(store, ids));
    // Uses the ids really compared, not the argument: 2 runs are 2000 rows an iteration, 100 runs
    // are 100000.
    state.SetItemsProcessed(std::int64_t(state.iterations() * ids.size() * rowsPerRun));
}
void Records_CompareRuns_Sqlite(benchmark::State &state) { compareRuns(state, false); }
void Records_CompareRuns_Postgresql(benchmark::State &state) { compareRuns(state, true); }
BENCHMARK(Records_CompareRuns_Sqlite)->Arg(2)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Records_CompareRuns_Postgresql)->Arg(2)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

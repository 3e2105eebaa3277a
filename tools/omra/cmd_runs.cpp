// omra runs list|show|compare|export|plot: the run records of a store
// (omra/records.hpp) read back, filtered, side by side, exported and plotted.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plots.hpp"
#include "report.hpp"
#include "run_records.hpp"
#include "tool.hpp"

#ifdef OMRA_WITH_RECORDS
#include "omra/records.hpp"
#endif

namespace omra::tool {

#ifdef OMRA_WITH_RECORDS

namespace {

namespace rec = omra::records;

// Reads stored run records back to list them, show one, compare several, export them or plot one
// figure across them. The command line parser fills one shared options object, and the callback of
// the chosen subcommand passes it to its run function. That function opens the store read-only,
// fetches summaries or whole runs, and gives JSON or tab-separated text to the tool, or data to a
// file or standard output. A store error is rethrown as ToolError, while a bad --kind, --figure,
// --x or --by raises std::invalid_argument. Builds without OMRA_WITH_RECORDS register the same
// subcommand with a callback that throws.
struct RunsOptions {
    std::string store;
    // list and plot
    std::string part, label, platform, device, kind, since, until;
    std::vector<std::string> figures;
    std::size_t limit = 0;
    // show, compare, export, plot
    std::vector<std::string> runs;
    bool data = false;
    bool csv = false;
    std::string out;
    std::string figure = "sinad_dbc";
    std::string x = "run";
    std::string by = "part";
};

// Keeps the status and text of the library's error and adds the step name, so the functions below
// report store failures in one form.
ToolError storeError(const rec::StoreError &e) { return ToolError(e.status(), "run records", e.what()); }

// An empty --store falls through to the library's default location; a given one is passed on
// unchanged.
std::string storeLocation(const std::string &given) {
    return given.empty() ? rec::defaultStoreLocation() : given;
}

rec::Store openStore(const RunsOptions &o) {
    rec::StoreOptions options;
    // The commands here only read, so the store is opened read-only and a listing or plot cannot
    // alter the records.
    options.readOnly = true;
    try {
        return rec::Store::open(storeLocation(o.store), options);
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
}

// The command's JSON: the result head, the store, then what the records
// library wrote.
void emitJson(const Tool &tool, const rec::Store &store, const std::string &key, const std::string &recordsJson,
              const report::json &extra = report::json::object()) {
    // recordsJson is JSON text, not a plain string value. A bare number such as "3" is valid JSON
    // too, which is how export and plot pass a run count under the key.
    report::json j = report::records(store.location(), key, recordsJson);
    // Extras are copied last, so an extra with the name of an existing key replaces it.
    for (const auto &[k, v] : extra.items()) j[k] = v;
    tool.emit(j, "");
}

std::string fixed(double v, int digits = 2) {
    // NaN and infinities print as "-", so a figure without a usable value still fills its table
    // column. With the default two digits 61.238 becomes "61.24".
    if (!std::isfinite(v)) return "-";
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

std::string joined(const std::vector<std::string> &items, const char *sep = ",") {
    std::string s;
    // The separator goes in only once s holds text: "a" and "b" give "a,b", and an empty list
    // gives an empty string.
    for (const auto &i : items) s += (s.empty() ? "" : sep) + i;
    return s;
}

// Text fields are copied as typed, empty ones included. Only the kind and the figure conditions
// are parsed here, so list calls this before it opens the store and a mistyped --kind fails
// without touching it.
rec::RunFilter filterOf(const RunsOptions &o) {
    rec::RunFilter f;
    f.part = o.part;
    f.label = o.label;
    f.platform = o.platform;
    f.device = o.device;
    f.since = o.since;
    f.until = o.until;
    f.limit = o.limit;
    // f.kind stays unset when no --kind was given. A word that parseRunKind does not know also
    // leaves it unset, hence the check right after, without which a typo would look like no
    // filter.
    if (!o.kind.empty()) {
        f.kind = rec::parseRunKind(o.kind);
        if (!f.kind) throw std::invalid_argument("--kind: capture, test or sweep, not " + o.kind);
    }
    for (const auto &c : o.figures) f.figures.push_back(rec::parseFigureCondition(c));
    return f;
}

// Resolves each run named on the command line to its id, keeping the order and any repeats. The
// order matters to compare, where the first run is the base of the differences. The first name
// that cannot be resolved ends the command, so callers never get a partial list.
std::vector<std::int64_t> idsOf(rec::Store &store, const std::vector<std::string> &runs) {
    std::vector<std::int64_t> ids;
    try {
        for (const auto &r : runs) ids.push_back(store.find(r));
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
    return ids;
}

void runList(Tool &tool, const RunsOptions &o) {
    const rec::RunFilter filter = filterOf(o);
    rec::Store store = openStore(o);
    std::vector<rec::RunSummary> runs;
    try {
        runs = store.list(filter);
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
    // The JSON form returns early, so the table below is built for text output only.
    if (tool.json()) {
        emitJson(tool, store, "runs", rec::summariesJson(runs));
        return;
    }
    std::ostringstream t;
    t << "ID\tStarted\tKind\tStatus\tPart\tDevice\tPlatform\tRows\tFs\tFin\tLabels\n";
    // Columns must stay in the order of the heading above. Frequencies are held in Hz and shown in
    // MHz with three decimals, so 65000000 prints as "65.000 MHz"; an empty part or device becomes
    // "-" to keep its column visible.
    for (const auto &s : runs)
        t << s.id << "\t" << s.startedAt << "\t" << rec::runKindName(s.kind) << "\t"
          << (s.complete ? "complete" : "stopped") << "\t" << (s.part.empty() ? "-" : s.part) << "\t"
          << (s.device.empty() ? "-" : s.device) << "\t" << s.platform << "\t" << s.rowCount << "\t"
          << fixed(s.fsHz / 1e6, 3) << " MHz\t" << fixed(s.finHz / 1e6, 3) << " MHz\t" << joined(s.labels) << "\n";
    t << runs.size() << (runs.size() == 1 ? " run" : " runs") << " in " << store.location() << "\n";
    tool.emit(nullptr, t.str());
}

// Trial 0 stands for the average row, other numbers for single trials. Channel 1, trial 3, point 2
// gives "ch1 trial 3 point 2", and channel 0 with trial 0 and no point gives "ch0 average". The
// point is optional rather than zero when absent, so point 0 is still printed.
std::string rowHeading(int channel, unsigned trial, std::optional<unsigned> point) {
    std::string s = "ch" + std::to_string(channel) + " " + (trial ? "trial " + std::to_string(trial) : "average");
    if (point) s += " point " + std::to_string(*point);
    return s;
}

void runShow(Tool &tool, const RunsOptions &o) {
    rec::Store store = openStore(o);
    // The parser demands exactly one run for show, so the list has one entry; at() would throw
    // rather than read past an empty one.
    const std::int64_t id = idsOf(store, o.runs).at(0);
    rec::Run run;
    try {
        // With --data the kept spectra and samples are requested as well. They can reach the
        // output through runJson only, since the text below does not print them.
        run = store.get(id, o.data);
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
    if (tool.json()) {
        emitJson(tool, store, "run", rec::runJson(run));
        return;
    }
    std::ostringstream t;
    t << "run " << run.id << " (" << run.uid << "), " << rec::runKindName(run.kind) << ", "
      << (run.complete ? "complete" : "stopped") << "\n";
    t << "started   " << run.startedAt << ", finished " << run.finishedAt << ", on " << run.host << "\n";
    t << "part      " << (run.part.empty() ? "-" : run.part) << (run.labels.empty() ? "" : ", labels " + joined(run.labels))
      << "\n";
    // A negative device type means none is recorded and prints as "-"; zero is a real value and is
    // printed.
    t << "platform  " << run.platform << ", device " << (run.device.empty() ? "-" : run.device) << ", device type "
      << (run.deviceType < 0 ? std::string("-") : std::to_string(run.deviceType)) << "\n";
    // The optional lines from here on appear only when they have content, so a run without a board
    // identity, paths, digest or note gets a shorter text.
    if (!run.boardIdentity.empty() || !run.libraryVersion.empty())
        t << "board     " << run.boardIdentity << ", library " << run.libraryVersion << "\n";
    t << "plan      Fs " << fixed(run.fsHz / 1e6, 6) << " MHz, Fin " << fixed(run.finHz / 1e6, 6) << " MHz, "
      << run.samples << " samples, " << run.trials << " trials, window " << (run.window.empty() ? "-" : run.window)
      << (run.coherent ? ", coherent" : "") << "\n";
    if (!run.settingsPath.empty()) t << "settings  " << run.settingsPath << "\n";
    if (!run.resultsPath.empty()) t << "results   " << run.resultsPath << "\n";
    if (!run.registerDigest.empty()) t << "registers sha256 " << run.registerDigest << "\n";
    if (!run.note.empty()) t << "note      " << run.note << "\n";
    t << "Row\tName\tFin (MHz)\tENOB\tSINAD\tSNR\tSFDR\tTHD\tNF\n";
    for (const auto &row : run.rows)
        t << rowHeading(row.channel, row.trial, row.point) << "\t" << row.name << "\t" << fixed(row.finHz / 1e6, 6)
          << "\t" << fixed(row.figure(rec::Figure::Enob)) << "\t" << fixed(row.figure(rec::Figure::SinadDbc)) << "\t"
          << fixed(row.figure(rec::Figure::SnrDbc)) << "\t" << fixed(row.figure(rec::Figure::SfdrDbc)) << "\t"
          << fixed(row.figure(rec::Figure::ThdDbc)) << "\t" << fixed(row.figure(rec::Figure::NfDbfs)) << "\n";
    tool.emit(nullptr, t.str());
}

// Prints a table with one column per run, then one difference column for each run after the first.
// Each comparison line gets a heading of its own, followed by one table row for each figure in
// shown.
void runCompare(Tool &tool, const RunsOptions &o) {
    rec::Store store = openStore(o);
    const std::vector<std::int64_t> ids = idsOf(store, o.runs);
    rec::RunComparison c;
    try {
        c = rec::compareRuns(store, ids);
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
    if (tool.json()) {
        emitJson(tool, store, "comparison", rec::comparisonJson(c));
        return;
    }
    std::ostringstream t;
    t << "Figure";
    for (const auto &r : c.runs) t << "\trun " << r.id << (r.part.empty() ? "" : " (" + r.part + ")");
    // Starts at 1 because the first run is the reference and has no difference to itself. Three
    // runs give three value columns and two diff columns; the loops over line.figures below have
    // to produce the same count.
    for (std::size_t i = 1; i < c.runs.size(); ++i) t << "\tdiff " << c.runs[i].id;
    t << "\n";
    static constexpr rec::Figure shown[] = {rec::Figure::Enob, rec::Figure::SinadDbc, rec::Figure::SnrDbc,
                                            rec::Figure::SfdrDbc, rec::Figure::ThdDbc, rec::Figure::NfDbfs};
    for (const auto &line : c.lines) {
        t << rowHeading(line.channel, line.trial, line.point) << "\n";
        for (rec::Figure f : shown) {
            t << "  " << rec::figureNames[std::size_t(f)];
            // An entry is empty when that run has no matching row. It prints as "-" and keeps the
            // later columns under their own runs.
            for (const auto &v : line.figures) t << "\t" << (v ? fixed((*v)[std::size_t(f)]) : "-");
            for (std::size_t i = 1; i < line.figures.size(); ++i) {
                const auto &a = line.figures[0], &b = line.figures[i];
                // Later run minus first run: 60.00 against 62.10 gives "+2.10". NAN stands in when
                // either row is missing, so the isfinite test below covers missing rows and
                // non-finite figures alike.
                const double d = a && b ? (*b)[std::size_t(f)] - (*a)[std::size_t(f)] : NAN;
                t << "\t";
                if (std::isfinite(d)) {
                    // Only the plus sign is added by hand, as a negative number brings its own.
                    // Equal figures show "+0.00".
                    t << (d >= 0 ? "+" : "") << fixed(d);
                } else {
                    t << "-";
                }
            }
            t << "\n";
        }
    }
    tool.emit(nullptr, t.str());
}

void runExport(Tool &tool, const RunsOptions &o) {
    rec::Store store = openStore(o);
    const std::vector<std::int64_t> ids = idsOf(store, o.runs);
    std::vector<rec::Run> runs;
    try {
        // Every run is loaded before anything is written, so a run that fails to load leaves no
        // partial output and an existing --out file untouched.
        for (std::int64_t id : ids) runs.push_back(store.get(id, o.data));
    } catch (const rec::StoreError &e) {
        throw storeError(e);
    }
    std::string data;
    if (o.csv) {
        data = rec::runsCsv(runs);
    } else {
        data = rec::runsJson(runs);
    }
    if (o.out.empty()) {
        // JSON mode wraps the runs in the tool's result. CSV cannot be wrapped that way, so it
        // goes out raw even in JSON mode, as does the plain export.
        if (tool.json() && !o.csv) {
            emitJson(tool, store, "runs", data);
        } else {
            // The data is printed without passing through tool.emit, so the output holds the
            // exported runs alone. JSON text gets a closing newline here, while CSV is written
            // exactly as the library returned it.
            std::cout << data << (o.csv ? "" : "\n");
            std::cout.flush();
        }
        return;
    }
    // Binary mode keeps the line ends as the library wrote them on every platform. An existing
    // file of that name is replaced.
    std::ofstream file(o.out, std::ios::binary);
    file << data;
    // Closing comes before the check because buffered data may reach the disk only now; a full
    // disk would otherwise go unnoticed.
    file.close();
    if (!file) throw ToolError(errno ? errno : 1, "export", "cannot write " + o.out);
    // With --out the runs are in the file, so the reply carries just their count and the file
    // name.
    if (tool.json()) {
        emitJson(tool, store, "runs", std::to_string(runs.size()), {{"file", o.out}});
    } else {
        tool.emit(nullptr, std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") + " written to " +
                              o.out + (o.csv ? " (CSV)" : " (JSON)"));
    }
}

// Collects one figure from the chosen runs into named series and draws them as curves. Option
// values and plot support are checked before the store is opened, so a mistyped word costs no
// store access.
void runPlot(Tool &tool, const RunsOptions &o) {
    const auto figure = rec::parseFigure(o.figure);
    if (!figure) throw std::invalid_argument("--figure: no such figure " + o.figure);
    if (o.x != "run" && o.x != "fin" && o.x != "time")
        throw std::invalid_argument("--x: run, time or fin, not " + o.x);
    if (o.by != "part" && o.by != "channel" && o.by != "run")
        throw std::invalid_argument("--by: part, channel or run, not " + o.by);
    if (!plotsAvailable()) throw ToolError(OMRA_ERR_FAILED, "plot", "plots are a feature of the Linux tool");
    rec::Store store = openStore(o);
    std::vector<std::int64_t> ids;
    // Runs named on the command line are taken in the order given and the filter options are then
    // not consulted. The filters apply only when no run was named.
    if (!o.runs.empty()) {
        ids = idsOf(store, o.runs);
    } else {
        std::vector<rec::RunSummary> listed;
        try {
            listed = store.list(filterOf(o));
        } catch (const rec::StoreError &e) {
            throw storeError(e);
        }
        // The listing comes newest first, so it is walked backwards. With --limit 5 the plot still
        // covers the newest five runs, drawn from the oldest of them to the newest.
        for (auto it = listed.rbegin(); it != listed.rend(); ++it) ids.push_back(it->id);  // oldest first
    }
    if (ids.empty()) throw ToolError(OMRA_ERR_NO_RUN, "run records", "no run to plot in " + store.location());
    // One point per run and series: the mean of the run's rows in that series
    // (its average row when it has one); with --x fin one point per row.
    std::map<std::string, CurvePlot::Curve> series;
    // The map sorts its keys, which would put "run 10" before "run 9". This list remembers the
    // order in which series first appear, and the curves are added in that order.
    std::vector<std::string> order;
    std::size_t points = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        rec::Run run;
        try {
            run = store.get(ids[k]);
        } catch (const rec::StoreError &e) {
            throw storeError(e);
        }
        // Both flags need a pass over all rows before any row is used, as an average row or a
        // second channel may come late in the run.
        bool hasAverage = false, channels = false;
        for (const auto &row : run.rows) {
            hasAverage = hasAverage || row.trial == 0;
            channels = channels || row.channel != run.rows.front().channel;
        }
        // Sum and count of the values for each series, for this run alone; it starts empty for
        // every run so that means never mix runs.
        std::map<std::string, std::pair<double, int>> sums;
        for (const auto &row : run.rows) {
            // An average row already sums up the trials, so single trials are dropped beside it.
            // Without one they all count: trials of 60.0 and 62.0 in one series give a point at
            // 61.0.
            if (hasAverage && row.trial != 0) continue;
            const double v = row.figure(*figure);
            // Skipped before the series is created, so a series whose values are all non-finite
            // does not show up as an empty curve.
            if (!std::isfinite(v)) continue;
            std::string key = o.by == "part" ? (run.part.empty() ? "(no part)" : run.part)
                              : o.by == "run" ? "run " + std::to_string(run.id)
                                              : "ch" + std::to_string(row.channel);
            // Separates the channels of a run that has more than one, giving for example "X ch0"
            // and "X ch1" for part X. A run with a single channel keeps the bare part name.
            if (o.by == "part" && channels) key += " ch" + std::to_string(row.channel);
            if (!series.count(key)) {
                order.push_back(key);
                series[key].label = key;
            }
            if (o.x == "fin") {
                series[key].x.push_back(row.finHz / 1e6);
                series[key].y.push_back(v);
                series[key].failed.push_back(false);
                ++points;
            } else {
                sums[key].first += v;
                sums[key].second += 1;
            }
        }
        // Empty with --x fin, where the points were added above. An entry exists only after a
        // value was added to it, so the count is at least 1 and the division is sound.
        for (const auto &[key, sum] : sums) {
            // With run the position is the place among the chosen runs, counted from 1. A run
            // without usable values still takes its place: if the second of three has none, the
            // points stand at 1 and 3.
            series[key].x.push_back(o.x == "run" ? double(k + 1) : double(run.id));
            series[key].y.push_back(sum.first / sum.second);
            series[key].failed.push_back(false);
            ++points;
        }
    }
    CurvePlot plot;
    const std::string name(rec::figureNames[std::size_t(*figure)]);
    plot.title = name + " across " + std::to_string(ids.size()) + (ids.size() == 1 ? " run" : " runs");
    plot.xLabel = o.x == "fin" ? "Fin (MHz)" : o.x == "run" ? "Run, oldest first" : "Run id";
    plot.yLabel = name;
    // Every key in order was put into series at the same moment, so this lookup finds a curve and
    // creates none.
    for (const auto &key : order) plot.curves.push_back(series[key]);
    drawCurves(o.out, plot);
    if (tool.json()) {
        emitJson(tool, store, "runs", std::to_string(ids.size()), {{"plot", o.out}, {"figure", name}, {"points", points}});
    } else {
        tool.emit(nullptr, "plot " + o.out + ": " + name + ", " + std::to_string(points) + " points from " +
                              std::to_string(ids.size()) + (ids.size() == 1 ? " run" : " runs"));
    }
}

// Shared by list and plot so that both select runs by the same options; filterOf turns the values
// into the library's filter.
void addFilterOptions(CLI::App &c, RunsOptions &o) {
    c.add_option("--part", o.part, "Only runs of this part");
    c.add_option("--label", o.label, "Only runs with this label");
    c.add_option("--platform", o.platform, "Only runs on this platform");
    c.add_option("--device", o.device, "Only runs of this device name");
    c.add_option("--kind", o.kind, "Only captures, tests or sweeps");
    c.add_option("--since", o.since, "Only runs started at or after (YYYY-MM-DD or an ISO time, UTC)");
    c.add_option("--until", o.until, "Only runs started before (a date: to the end of that day)");
    c.add_option("--figure-if", o.figures,
                 "Only runs with a row meeting FIGURE<VALUE (<=, >, >=, =), e.g. sinad_dbc>=60; again for more");
    c.add_option("--limit", o.limit, "Only the newest N runs");
}

}  // namespace

void addRunsCommands(CLI::App &app, Tool &tool) {
    // The callbacks run while the command line is parsed, after this function has returned. Each
    // holds a copy of the shared pointer, which keeps the options alive until then.
    auto o = std::make_shared<RunsOptions>();
    auto *runs = app.add_subcommand("runs", "The run records: list, show, compare, export and plot runs");
    // Exactly one subcommand runs, which is why show, compare, export and plot can share the same
    // runs, data and out fields.
    runs->require_subcommand(1);
    // Set before the subcommands are added because CLI11 hands this setting down when a subcommand
    // is created. It lets --store be given after the subcommand too, as in "runs list --store
    // FILE".
    runs->fallthrough();
    runs->add_option("--store", o->store,
                     "The store: an SQLite file or a postgresql:// URL (no password: use ~/.pgpass); "
                     "default OMRA_STORE, else omra-runs.sqlite here");

    auto *list = runs->add_subcommand("list", "Runs, newest first, through filters");
    addFilterOptions(*list, *o);
    list->callback([&tool, o] { runList(tool, *o); });

    auto *show = runs->add_subcommand("show", "One run: its context and its rows");
    show->add_option("run", o->runs, "The run: its id or 6+ hex digits of its uid")->required()->expected(1);
    show->add_flag("--data", o->data, "With the kept spectra and samples (JSON)");
    show->callback([&tool, o] { runShow(tool, *o); });

    auto *compare = runs->add_subcommand("compare", "Runs' figures side by side, with differences to the first");
    // A comparison needs a reference and at least one other run, so the parser refuses a single
    // one.
    compare->add_option("runs", o->runs, "Two or more runs")->required()->expected(2, 1000);
    compare->callback([&tool, o] { runCompare(tool, *o); });

    auto *exportRuns = runs->add_subcommand("export", "Runs with their rows as CSV (--csv) or JSON");
    exportRuns->add_option("runs", o->runs, "The runs")->required()->expected(1, 100000);
    exportRuns->add_flag("--csv", o->csv, "CSV, a line per row (default: JSON)");
    exportRuns->add_flag("--data", o->data, "JSON: with the kept spectra and samples");
    exportRuns->add_option("--out", o->out, "Write to this file (default: standard output)");
    exportRuns->callback([&tool, o] { runExport(tool, *o); });

    auto *plot = runs->add_subcommand("plot", "A figure across runs or parts, PNG or SVG");
    plot->add_option("runs", o->runs, "The runs (default: those the filters let through)");
    plot->add_option("--figure", o->figure, "The figure (default sinad_dbc): vin_dbfs, enob, sinad_dbc, ...");
    plot->add_option("--x", o->x, "run (default: runs in order), time (by run id) or fin (each row at its Fin)");
    plot->add_option("--by", o->by, "One series per part (default), channel or run");
    plot->add_option("--out", o->out, "OUT.png or OUT.svg")->required();
    addFilterOptions(*plot, *o);
    plot->callback([&tool, o] { runPlot(tool, *o); });
}

#else

// Keeps the command known in builds without the records library, so that calling it explains
// itself instead of failing as an unknown word.
void addRunsCommands(CLI::App &app, Tool &) {
    // Extra arguments are accepted and kept from reaching the parent, so "runs list --part X" gets
    // to the message below rather than a parse error about list or --part.
    app.add_subcommand("runs", "The run records (not part of this build of the tool)")
        ->fallthrough(false)
        ->allow_extras()
        ->callback([] {
            throw ToolError(OMRA_ERR_STORE_LOCATION, "run records", "run records are not part of this build of the tool");
        });
}

#endif

}  // namespace omra::tool

// omra sweep: a characterisation sweep from a plan file, with the signal
// generator it names (or the simulated one on a simulated bench): progress
// on standard error, the tidy table, the results rows, plots and the report.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "omra/instruments.hpp"
#include "omra/sweep.hpp"
#include "plots.hpp"
#include "report.hpp"
#include "run_records.hpp"
#include "sim_options.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

namespace ms = omra::measurement;
namespace in = omra::instruments;

// Runs a measurement sweep described by a plan file and reports it. The plan, table path and
// report folder are settled first, then the platform is bound and the sweep runs with callbacks
// that print progress and watch for Ctrl-C. Afterwards come the report and charts, the run record,
// the summary and the exit status. The interrupt flag is shared between the signal handler and the
// stop callback, and library errors are rethrown as ToolError.
struct SweepCommandOptions {
    std::string plan;
    std::string results;
    std::string report;
    std::string table;
    std::string limits;
    bool resume = false;
    std::shared_ptr<RecordOptions> record = std::make_shared<RecordOptions>();
};

// Ctrl-C asks the sweep to stop after the point it measures; a second one
// ends the tool at once.
volatile std::sig_atomic_t sweepInterrupted = 0;
// Only sets a flag and restores the default action, as little else is allowed in a signal handler.
// The flag is read by the stop callback between points.
extern "C" void stopAfterThisPoint(int) {
    sweepInterrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

// The exit status of a sweep that ran but failed its limits.
constexpr int kLimitsFailedExit = 3;

// Drops to the two largest units: 3725 seconds give "1h02m", 75 give "1m15s" and 42 give "42s".
std::string duration(double s) {
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%dh%02dm", int(s / 3600), int(s / 60) % 60);
    else if (s >= 60) std::snprintf(text, sizeof text, "%dm%02ds", int(s / 60), int(s) % 60);
    else std::snprintf(text, sizeof text, "%.0fs", s);
    return text;
}

std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

void drawCharts(const ms::SweepRun &run, const std::string &folder, std::vector<std::string> &files) {
    for (const ms::SweepChart &c : ms::sweepCharts(run)) {
        CurvePlot plot;
        plot.title = c.title;
        plot.xLabel = c.xLabel;
        plot.yLabel = c.yLabel;
        for (const auto &s : c.series) plot.curves.push_back({s.label, s.x, s.y, s.failed});
        // The line is optional; a chart without a dynamic range is drawn with its curves alone.
        if (c.dynamicRangeDb) {
            plot.hasLine = true;
            plot.lineOffset = *c.dynamicRangeDb;
            plot.lineLabel = "DR " + figure(*c.dynamicRangeDb) + " dB";
        }
        const std::string path = (std::filesystem::path(folder) / (c.name + ".png")).string();
        // The path is added only after drawing returned, so files names no chart whose drawing
        // threw.
        drawCurves(path, plot);
        files.push_back(path);
    }
}

void runSweepCommand(Tool &tool, const SweepCommandOptions &o, const SimSignalOptions &simOptions) {
    ms::SweepPlan plan;
    ms::SweepOptions options;
    try {
        plan = ms::readSweepPlan(o.plan);
        // Applied after the plan is read, so the command line wins over the limits file named in
        // it.
        if (!o.limits.empty()) plan.limitsFile = o.limits;
        options.resultsPath = o.results;
        // An explicit --table comes first, then points.csv in the report folder, then the plan's
        // own name: "a/b.plan" gives "a/b.csv".
        options.tablePath = !o.table.empty()     ? o.table
                            : !o.report.empty()  ? (std::filesystem::path(o.report) / "points.csv").string()
                                                 : std::filesystem::path(o.plan).replace_extension(".csv").string();
        if (!o.report.empty()) {
            std::error_code ec;
            // Done before the sweep so that an unusable folder is found at once and not after a
            // long measurement. A folder that already exists is no error.
            std::filesystem::create_directories(o.report, ec);
            if (ec) throw ToolError(ec.value(), "report", "cannot create the folder " + o.report);
        }
        // Resuming reads the same table path that this run uses, so --table or --report must be
        // given as they were the first time.
        if (o.resume) options.resumed = ms::readSweepTable(options.tablePath);
    } catch (const ms::MeasurementError &e) {
        throw ToolError(e.status(), e.step(), e.what());
    }
    const std::size_t total = ms::sweepPoints(plan).size();
    std::cerr << "omra sweep: " << total << " points x " << plan.trials << " trials of " << plan.samples
              << " samples" << (o.resume ? ", " + std::to_string(options.resumed.size()) + " rows resumed" : "")
              << "\n";

    ms::SweepCallbacks callbacks;
    callbacks.connected = [](const std::string &identity) { std::cerr << "omra sweep: generator " << identity << "\n"; };
    callbacks.afterPoint = [](const ms::SweepProgress &p) {
        std::cerr << "omra sweep: point " << p.done << " of " << p.total << "  Fin " << p.point->finHz / 1e6
                  << " MHz, " << p.point->levelDbfs << " dBFS, Fs " << p.point->fsHz / 1e6 << " MHz";
        for (const auto &r : *p.results) {
            std::cerr << "  ch" << r.channel << " SNR " << figure(r.figure("snr_dbc").mean) << " dBc";
            // Only a failing channel gets extra words: FAIL and then the entries it failed on.
            if (!r.pass) {
                std::cerr << " FAIL";
                for (const auto &f : r.failed) std::cerr << " " << f;
            }
        }
        std::cerr << "  (" << duration(p.remainingS) << " left)\n";
    };
    callbacks.stopRequested = [] {
        if (!sweepInterrupted) return false;
        std::cerr << "omra sweep: interrupted, stopped after the point that ran\n";
        return true;
    };

    // The platform is bound before the simulated signal options are applied to the tool.
    tool.bind();
    applySimSignalOptions(tool, simOptions);
    ms::SweepRun run;
    const std::string startedAt = runStartTime();
    // Cleared before the handler is installed; clearing it afterwards could lose a Ctrl-C pressed
    // in between.
    sweepInterrupted = 0;
    auto previous = std::signal(SIGINT, stopAfterThisPoint);
    try {
        run = ms::runSweep(plan, options, callbacks);
        // The former handler comes back on success and in both catch blocks, so Ctrl-C acts as
        // usual while the report is written.
        std::signal(SIGINT, previous);
    } catch (const ms::MeasurementError &e) {
        std::signal(SIGINT, previous);
        throw ToolError(e.status(), e.step(), e.what());
    } catch (const in::InstrumentError &e) {
        std::signal(SIGINT, previous);
        throw ToolError(e.status(), e.command(), e.what());
    }

    std::vector<std::string> files;
    if (!o.report.empty()) {
        const std::string html = (std::filesystem::path(o.report) / "report.html").string();
        try {
            ms::writeSweepReport(html, run);
        } catch (const ms::MeasurementError &e) {
            throw ToolError(e.status(), e.step(), e.what());
        }
        files.push_back(html);
        // The HTML report does not depend on plot support; without it only the separate PNG files
        // are left out.
        if (plotsAvailable()) drawCharts(run, o.report, files);
    }

    std::size_t failing = 0;
    // Each failing result adds 1, as the negated flag converts to a number.
    for (const auto &r : run.results) failing += !r.pass;
    const bool pass = run.passed();
    // The results path is null in the JSON when no --results was given, which keeps the key
    // present for readers.
    report::json json = report::sweep(run, o.plan, options.tablePath,
                                            o.results.empty() ? report::json(nullptr) : report::json(o.results), files);
    std::ostringstream text;
    text << (run.stopped() ? "stopped after " + std::to_string(run.pointsDone) + " of " +
                                 std::to_string(run.points.size()) + " points (--resume continues)\n"
                           : "")
         << run.results.size() << " rows, " << failing << " failing: " << (pass ? "PASS" : "FAIL") << "\n"
         << "table: " << options.tablePath << "\n";
    if (!o.report.empty()) text << "report: " << (std::filesystem::path(o.report) / "report.html").string() << "\n";
    std::string recorded;
    // Fills recorded with the text for the summary while its return value goes into the JSON, so
    // it has to run before both are emitted.
    json["record"] = recordSweep(tool, *o.record, run, options.resumed.size(), startedAt, recorded);
    text << recorded;
    tool.emit(json, text.str());
    // A stop takes precedence over failed limits, as the sweep is incomplete: 128 plus SIGINT,
    // which is 2, gives 130. Status 3 is left for a sweep that was not stopped but did not pass.
    if (run.stopped()) tool.setExitStatus(128 + SIGINT);
    else if (!pass) tool.setExitStatus(kLimitsFailedExit);
}

}  // namespace

void addSweepCommands(CLI::App &app, Tool &tool) {
    // Both option objects are shared with the callback, which runs later during parsing and needs
    // them alive.
    auto o = std::make_shared<SweepCommandOptions>();
    auto sim = std::make_shared<SimSignalOptions>();
    CLI::App *c = app.add_subcommand(
        "sweep", "Run a characterisation sweep from a plan file (exit 3: a point failed its limits; 130: stopped)");
    c->add_option("plan", o->plan, "Sweep plan file (its format: omra/sweep.hpp)")->required();
    c->add_option("--results", o->results, "Results file to append a row per point and channel to");
    c->add_option("--report", o->report, "Folder for the HTML report, the plots and the table");
    c->add_option("--table", o->table, "Tidy table (CSV); default: REPORT/points.csv, or the plan's name with .csv");
    c->add_option("--limits", o->limits, "Limits file (overrides the plan's)");
    c->add_flag("--resume", o->resume, "Continue a stopped sweep from its table, measuring only the points left");
    addSimSignalOptions(*c, sim);
    addRecordOptions(*c, o->record, false);
    c->callback([&tool, o, sim] { runSweepCommand(tool, *o, *sim); });
}

}  // namespace omra::tool

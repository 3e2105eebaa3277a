// The JSON shapes the tool prints with --json and the bench page answers
// with, each written once here, in one style (nlohmann's ordered_json: the
// members in the order written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "omra/analysis.hpp"
#include "omra/files.hpp"
#include "omra/measurement.hpp"
#include "omra/session.hpp"
#include "omra/sweep.hpp"
#include "operations.hpp"

namespace omra::report {

using json = nlohmann::ordered_json;

// Compact text; NaN and infinities print as null, bytes that are not UTF-8
// as U+FFFD.
std::string dump(const json &value);

// The head of every result, {"ok":..,"status":..}; a job adds its members.
json result(bool ok = true, Status status = 0);

// A failed step: {"ok":false,"status","export","meaning","detail"?,"error"}.
json failure(const SessionError &error);

// A usage error of the tool: {"ok":false,"status":2,"usage"}, 2 being the
// exit status of every usage error.
json usage(const std::string &message);

// A failed analysis inside a result: {"ok":false,"status","error"}.
json analysisFailure(const analysis::AnalysisError &error);

// ---- measurement -----------------------------------------------------------------

// The figures of one spectrum analysis, after "ok":true.
json metrics(const analysis::SpectrumResult &r);
// The same members, appended to `j`.
void addMetrics(json &j, const analysis::SpectrumResult &r);

// The static linearity of a capture, after "ok":true.
json linearity(const analysis::LinearityResult &r);

// What the spectrum plot needs of the N/2 + 1 bins: at most `points` points,
// each the largest bin of its stretch so that no tone or spur is lost, and
// markers on the fundamental, the harmonics and the worst spur.
json spectrum(const analysis::SpectrumResult &r, std::size_t points);

// One row of a test: its name, channel and trial, then its figures.
json testRow(const measurement::TestRow &row);

// A whole test run. `resultsFile` is how the host names the results file
// (null for none); `plots` are the plot files it drew, when it draws any.
json testRun(const measurement::TestRun &run, const std::string &settings,
             const json &resultsFile, const std::vector<std::string> *plots = nullptr);
// The tidy table of a run's rows and its statistics across trials, as the
// members "csv_file" and "statistics_file" of `run` (null when not written).
void addTestTables(json &run, const std::string &csvFile, const std::string &statisticsFile);

// One row of a sweep (a point on a channel): where it was measured, the
// generator level used, the verdict and every figure's trial statistics.
json sweepRow(const measurement::SweepResult &row);

// A sweep: its counts, verdict, failing points and rows, and the files it
// wrote (`resultsFile` null for none). `cancelled`: stopped before its last
// point, the rows so far kept.
json sweep(const measurement::SweepRun &run, const std::string &plan, const std::string &table,
           const json &resultsFile, const std::vector<std::string> &reportFiles);

// ---- the bench ---------------------------------------------------------------------

// What a search found.
json search(const Session &boards);

// A converter as its device-type code describes it.
json converter(std::uint8_t deviceType);

// Where a capture's channels were written: the outputs ("-" for standard
// output), their format, the channels they hold and the capture's trace.
struct CaptureOutputs {
    std::vector<std::string> files;
    std::string format;
    std::vector<int> channels;
    std::string trace;
};

// A capture: its arguments, the converter's width and both channels'
// summaries; with `outputs`, the format, the channels written, the files
// and the trace, and the summaries of the channels written alone.
json capture(const CaptureSettings &settings, const Capture &capture,
             const CaptureOutputs *outputs = nullptr);

json boardInfo(const operations::BoardInfo &info);
json closed(bool captureBoard, bool converter);
json registers(const operations::Registers &registers);
json comparison(const operations::BankComparison &comparison);
json clockAdded(std::uint32_t rate, const ClockTableLine &line, const std::string &table);
json clockProgrammed(std::uint32_t rate, unsigned selector, bool flag,
                     const operations::ClockProgramming &programming);

// A flash job: the image programmed, and with a verify whether the flash
// holds it (`difference` none) or where it first differs.
json flashed(const std::string &image, std::size_t bytes, std::size_t pages, bool verified,
             std::optional<std::size_t> difference);

// The flash read back into a file.
json flashRead(const std::string &file, std::size_t bytes, std::size_t pages);

// ---- files and the build -------------------------------------------------------------

// A results file's rows as the tidy export has them: row, line_header, name
// and the figures, each with its tidy column name.
json results(const std::string &file, const std::vector<TidyRow> &rows);

// The versions and what the build holds.
struct BuildInfo {
    std::string tool, library, analysisLibrary, platform;
    std::vector<std::string> platforms;
    bool plots = false, serve = false;
};
json version(const BuildInfo &info);
// ---- run records ---------------------------------------------------------------------
// The runs themselves are JSON of the records library (omra/records.hpp:
// runJson, summaryJson, comparisonJson); these are the answers around them.

// The "record" member of a run the store took: {"ok":true,"store","run","uid"}.
json recorded(const std::string &store, std::int64_t run, const std::string &uid);
// A store that failed: {"ok":false,"status","error"}.
json storeFailure(Status status, const std::string &error);
// A store's answer: the result head, "store", then `key` holding the
// records library's JSON text (a list of runs, a run, a comparison).
json records(const std::string &store, const std::string &key, const std::string &recordsJson);

}  // namespace omra::report

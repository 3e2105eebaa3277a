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

// A capture: its arguments, the converter's width, the sample files written
// (when there are any) and both channels' summaries.
json capture(const CaptureSettings &settings, const Capture &capture,
             const std::vector<std::string> *files = nullptr);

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

}  // namespace omra::report

// The bench's jobs as the JSON API offers them: each takes a request body,
// checks its fields, runs the bench operation the tool runs too and answers
// with the shape the tool prints with --json (the report module's).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_jobs.hpp"
#include "capture_export.hpp"
#include "test_spectra.hpp"
#include "omra/analysis.hpp"
#include "omra/bench.hpp"
#include "omra/session.hpp"
#include "request_fields.hpp"
#include "work_folder.hpp"

// The tool's report module (and bench operations), which the page shares.
#include <report.hpp>

namespace omra::serve {

using json = report::json;

// An export (or a step of a job) failed with a status code: the session's
// error, which the tool reports too.
using BenchFailure = SessionError;

// Another job holds the bench.
class BenchBusy : public std::runtime_error {
public:
    explicit BenchBusy(json running);
    json running;
};

// The analysis options a capture request names (window, harmonics, encoding,
// Fs, Fin, leakage and DC bins), checked before the bench is touched. Fs is
// left 0 where the simulated bench's own clock is to be taken.
analysis::SpectrumOptions spectrumRequest(const RequestFields &fields);

class BenchApi {
public:
    BenchApi(WorkFolder folder, std::string platformName);

    const WorkFolder &folder() const { return folder_; }
    BenchJobs &jobs() { return jobs_; }
    // The latest analysed capture, for the page's downloads.
    const CaptureExport &latestCapture() const { return latest_; }
    // The last test run's spectra, row by row.
    const TestSpectra &testSpectra() const { return testSpectra_; }

    json state();
    json search(const json &body);
    json info(const json &body);
    json close(const json &body);
    json readAllRegisters(const json &body);
    json readRegisters(const json &body);
    json writeRegisters(const json &body);
    json compareRegisters(const json &body);
    json capture(const json &body);
    json linearity(const json &body);
    json clockAdd(const json &body);
    json clockSet(const json &body);
    // Start a worker job; the answer is the job's report.
    json flash(const json &body);
    json testRun(const json &body);
    json sweepRun(const json &body);  // sweep_api.cpp
    json job();
    json cancel();
    // The rows a results file holds, as a table and as CSV.
    json results(const std::string &file);
    std::string resultsCsv(const std::string &file);

    // The members a capture request takes (samples, port, ..., the analysis's).
    static const std::initializer_list<const char *> &captureFields();

    struct Capture {
        json summary;  // the shape of `omra capture --json`, without files
        omra::Capture capture;
        unsigned channel = 0;
        double simRateHz = 0;  // the simulated bench's sampling rate, 0 on hardware
    };
    // One capture as the request asks; `held`: the caller holds the bench
    // already (a live run's capture).
    Capture runCapture(const RequestFields &fields, bool held = false);
    // The request's options completed for a capture: Fs, when the request
    // left it to the simulated clock, and the converter's width.
    static analysis::SpectrumOptions optionsFor(const Capture &c, analysis::SpectrumOptions options);
    // The capture's analysis (`result`, when the caller made it) with its
    // spectrum and the first periods of the signal: the answer of /api/capture.
    json analysedCapture(Capture c, analysis::SpectrumOptions options,
                         const analysis::SpectrumResult *result = nullptr);

private:
    BenchJobs::Hold holdBench(const std::string &kind, json detail = json::object());

    WorkFolder folder_;
    std::string platformName_;
    BenchJobs jobs_;
    CaptureExport latest_;
    TestSpectra testSpectra_;
};

}  // namespace omra::serve

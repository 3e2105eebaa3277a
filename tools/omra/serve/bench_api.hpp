// The bench's jobs as the JSON API offers them: each takes a request body and
// answers with the shape the tool prints with --json. Each job searches the
// boards, calls the library and closes them again, as any host does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_jobs.hpp"
#include "omra/analysis.hpp"
#include "omra/bench.hpp"
#include "omra/session.hpp"
#include "request_fields.hpp"
#include "work_folder.hpp"

namespace omra::serve {

using json = nlohmann::ordered_json;

// An export (or a step of a job) failed with a status code: the session's
// error, which the tool reports too.
using BenchFailure = SessionError;

// {"ok":false,"status":..,"export":..,"meaning":..,"detail":..,"error":..}
json failureReport(const BenchFailure &failure);

// Another job holds the bench.
class BenchBusy : public std::runtime_error {
public:
    explicit BenchBusy(json running);
    json running;
};

// The metrics of one analysis in the shape of `omra analyze --json`.
json analysisJson(const analysis::SpectrumResult &result);

// What the spectrum plot needs of the N/2 + 1 bins: at most `points` points,
// each the largest bin of its stretch, and markers on the tones.
json spectrumJson(const analysis::SpectrumResult &result, std::size_t points);

// The analysis options a capture request names (window, harmonics, encoding,
// Fs, Fin, leakage and DC bins), checked before the bench is touched. Fs is
// left 0 where the simulated bench's own clock is to be taken.
analysis::SpectrumOptions spectrumRequest(const RequestFields &fields);

class BenchApi {
public:
    BenchApi(WorkFolder folder, std::string platformName);

    const WorkFolder &folder() const { return folder_; }
    BenchJobs &jobs() { return jobs_; }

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
    json job();
    json cancel();
    // The rows a results file holds, as a table and as CSV.
    json results(const std::string &file);
    std::string resultsCsv(const std::string &file);

    // The members a capture request takes (samples, port, ..., the analysis's).
    static const std::initializer_list<const char *> &captureFields();

    struct Capture {
        json summary;  // the shape of `omra capture --json`, without files
        std::vector<std::uint16_t> ch0, ch1;
        std::uint8_t deviceType = 0;
        unsigned channel = 0;
        SampleFormat format;
        double simRateHz = 0;  // the simulated bench's sampling rate, 0 on hardware
    };
    // One capture as the request asks; `held`: the caller holds the bench
    // already (a live run's capture).
    Capture runCapture(const RequestFields &fields, bool held = false);
    // The capture's analysis with its spectrum and the first periods of the
    // signal, the answer of /api/capture (fs_hz 0: the simulated clock's).
    // The request's options completed for a capture: Fs, when the request
    // left it to the simulated clock, and the converter's width.
    static analysis::SpectrumOptions optionsFor(const Capture &c, analysis::SpectrumOptions options);
    json analysedCapture(Capture c, analysis::SpectrumOptions options,
                         const analysis::SpectrumResult *result = nullptr);

private:
    BenchJobs::Hold holdBench(const std::string &kind, json detail = json::object());

    WorkFolder folder_;
    std::string platformName_;
    BenchJobs jobs_;
};

}  // namespace omra::serve

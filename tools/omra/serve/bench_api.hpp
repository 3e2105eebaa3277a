// The bench's jobs as the JSON API offers them: each takes a request body,
// checks its fields, runs the bench operation the tool runs too and answers
// with the shape the tool prints with --json (the report module's).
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

// The tool's report module (and bench operations), which the page shares.
#include <report.hpp>

namespace omra::serve {

using json = report::json;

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
    json sweepRun(const json &body);  // sweep_api.cpp
    json job();
    json cancel();
    // The rows a results file holds, as a table and as CSV.
    json results(const std::string &file);
    std::string resultsCsv(const std::string &file);

private:
    struct Capture {
        json summary;  // the shape of `omra capture --json`, without files
        omra::Capture capture;
        unsigned channel = 0;
        double simRateHz = 0;  // the simulated bench's sampling rate, 0 on hardware
    };
    Capture runCapture(const RequestFields &fields);
    BenchJobs::Hold holdBench(const std::string &kind, json detail = json::object());

    WorkFolder folder_;
    std::string platformName_;
    BenchJobs jobs_;
};

}  // namespace omra::serve

// The run records as the bench page reads them (GET /api/runs,
// /api/runs/show, /api/runs/compare), and the page's own test runs recorded
// in the same store: OMRA_STORE, else omra-runs.sqlite in the working folder.
// Answers are the shapes `omra runs ... --json` prints.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "omra/measurement.hpp"
#include "omra/sweep.hpp"

namespace omra::serve {

class WorkFolder;

// Where the page's runs go: OMRA_STORE, else omra-runs.sqlite in the folder.
std::string recordsLocation(const WorkFolder &folder);

class RunsApi {
public:
    explicit RunsApi(std::string location);
    // The time a run starts, for its record ("" without run records).
    static std::string now();
    const std::string &location() const { return location_; }

    // {"part", "label", "platform", "device", "kind", "since", "until",
    // "figures": [..], "limit"} -> {"ok", "store", "runs": [...]}
    nlohmann::ordered_json list(const nlohmann::ordered_json &filter) const;
    // {"run": ID or uid prefix, "data": bool} -> {"ok", "store", "run"}
    nlohmann::ordered_json show(const nlohmann::ordered_json &body) const;
    // {"runs": [..]} -> {"ok", "store", "comparison"}
    nlohmann::ordered_json compare(const nlohmann::ordered_json &body) const;
    // Records a test the page ran; the "record" member of its report.
    nlohmann::ordered_json recordTest(const measurement::TestRun &run, const std::string &settingsPath,
                                      const std::string &platform, const std::string &startedAt) const;

    // Records a sweep the page ran (`resumed` of its rows came from an
    // earlier run's table); the "record" member of its report.
    nlohmann::ordered_json recordSweep(const measurement::SweepRun &run, std::size_t resumed,
                                       const std::string &platform, const std::string &startedAt) const;

private:
    std::string location_;
};

}  // namespace omra::serve

// The latest analysed capture (a single one or a live run's), kept for the
// page's downloads: the spectrum as CSV (frequency, dBFS, every bin), the
// samples as CSV or in the sample-file format (one code a line), and the
// figures as JSON.
#pragma once

#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "omra/analysis.hpp"
#include "omra/session.hpp"

namespace omra::serve {

class CaptureExport {
public:
    // `result` null: the analysis failed, only the samples are kept.
    void keep(const Capture &capture, unsigned channel, double fsHz,
              const analysis::SpectrumResult *result, const nlohmann::ordered_json &metrics);

    // Nothing before the first capture (or, for the spectrum and figures,
    // when its analysis failed).
    std::optional<std::string> spectrumCsv() const;
    std::optional<std::string> samplesCsv() const;
    std::optional<std::string> samplesFile() const;
    std::optional<std::string> metricsJson() const;

private:
    mutable std::mutex mutex_;
    std::optional<Capture> capture_;
    unsigned channel_ = 0;
    double fsHz_ = 0;
    std::vector<double> spectrumDbfs_;
    nlohmann::ordered_json metrics_;
};

// GET /api/export/spectrum.csv, samples.csv, samples.txt, metrics.json.
void addExportRoutes(httplib::Server &http, const CaptureExport &latest);

}  // namespace omra::serve

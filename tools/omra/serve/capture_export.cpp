/*
 * Holds one capture with its analysis and turns it into downloadable text on request. keep()
 * replaces all of it under the mutex, and each download builds its text under the same mutex, so a
 * single file never mixes two captures. Two files fetched one after the other can still come from
 * different captures when keep() runs in between. An empty optional travels up to the route, which
 * answers it with 404.
 */
#include "capture_export.hpp"

#include <cmath>
#include <functional>
#include <sstream>

#include "api_answer.hpp"

namespace omra::serve {

void CaptureExport::keep(const Capture &capture, unsigned channel, double fsHz,
                         const analysis::SpectrumResult *result,
                         const nlohmann::ordered_json &metrics) {
    std::lock_guard lock(mutex_);
    capture_ = capture;
    channel_ = channel;
    fsHz_ = fsHz;
    // A failed analysis clears the spectrum and figures of the capture before, which would
    // otherwise be offered beside samples they don't belong to.
    spectrumDbfs_ = result ? result->spectrumDbfs : std::vector<double>{};
    metrics_ = result ? metrics : nlohmann::ordered_json();
}

std::optional<std::string> CaptureExport::spectrumCsv() const {
    std::lock_guard lock(mutex_);
    if (spectrumDbfs_.empty()) return std::nullopt;
    // The bins run from 0 to half the sample rate, so 8193 bins mean n = 16384, and at 100 MHz bin
    // 1 reads 6103.515625 Hz.
    const std::size_t n = 2 * (spectrumDbfs_.size() - 1);
    std::ostringstream out;
    // The stream's default of 6 digits would round such a frequency to 6103.52.
    out.precision(15);
    out << "frequency_hz,dbfs\r\n";
    for (std::size_t k = 0; k < spectrumDbfs_.size(); ++k) {
        out << double(k) * fsHz_ / double(n) << ',';
        // A bin of no power at all reads as empty, not as -inf.
        if (std::isfinite(spectrumDbfs_[k])) out << spectrumDbfs_[k];
        out << "\r\n";
    }
    return out.str();
}

std::optional<std::string> CaptureExport::samplesCsv() const {
    std::lock_guard lock(mutex_);
    if (!capture_) return std::nullopt;
    const bool two = capture_->format.outputs == 2;
    std::ostringstream out;
    out << (two ? "index,ch0,ch1\r\n" : "index,ch0\r\n");
    for (std::size_t i = 0; i < capture_->ch0.size(); ++i) {
        out << i << ',' << capture_->ch0[i];
        // ch1 is read at ch0's index, so with two outputs it must be at least as long.
        if (two) out << ',' << capture_->ch1[i];
        out << "\r\n";
    }
    return out.str();
}

std::optional<std::string> CaptureExport::samplesFile() const {
    std::lock_guard lock(mutex_);
    if (!capture_) return std::nullopt;
    const auto &codes = channel_ == 0 ? capture_->ch0 : capture_->ch1;
    std::string out;
    // A 16-bit code takes at most five digits and a newline, as 65535 does, so the string doesn't
    // have to grow again.
    out.reserve(codes.size() * 6);
    for (std::uint16_t c : codes) out.append(std::to_string(c)).append("\n");
    return out;
}

std::optional<std::string> CaptureExport::metricsJson() const {
    std::lock_guard lock(mutex_);
    if (metrics_.is_null()) return std::nullopt;
    // Invalid UTF-8 in a string is replaced; the default handler would throw.
    return metrics_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The handlers keep a reference to latest, so it must outlive the server's use of them.
void addExportRoutes(httplib::Server &http, const CaptureExport &latest) {
    struct Download {
        const char *name;
        const char *type;
        std::function<std::optional<std::string>()> make;
    };
    for (const Download &d :
         {Download{"spectrum.csv", "text/csv; charset=utf-8", [&latest] { return latest.spectrumCsv(); }},
          Download{"samples.csv", "text/csv; charset=utf-8", [&latest] { return latest.samplesCsv(); }},
          Download{"samples.txt", "text/plain; charset=utf-8", [&latest] { return latest.samplesFile(); }},
          Download{"metrics.json", "application/json", [&latest] { return latest.metricsJson(); }}}) {
        // d is copied into the handler because the list it comes from ends with this loop.
        http.Get(std::string("/api/export/") + d.name,
                 [d](const httplib::Request &, httplib::Response &res) {
                     const auto body = d.make();
                     if (!body) {
                         sendJson(res, 404,
                                  {{"ok", false},
                                   {"error", std::string("no capture with ") +
                                                 (std::string_view(d.name).starts_with("samples")
                                                      ? "samples"
                                                      : "an analysis") +
                                                 " yet: capture first"}});
                         return;
                     }
                     res.set_content(*body, d.type);
                     res.set_header("Content-Disposition",
                                    std::string("attachment; filename=\"capture-") + d.name + "\"");
                 });
    }
}

}  // namespace omra::serve

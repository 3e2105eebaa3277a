/*
 * Keeps the latest test run's rows as ready JSON and serves them through two GET routes. keep
 * builds the new set first and swaps it in under the mutex that the readers also take, so one
 * request never sees a mix of two runs. The handlers hold a reference to the TestSpectra, which
 * must outlive the server's use of them.
 */
#include "test_spectra.hpp"

#include <report.hpp>

#include "api_answer.hpp"

namespace omra::serve {

void TestSpectra::keep(const measurement::TestRun &run) {
    std::deque<json> kept;
    // A run of 600 rows starts at 88 and keeps 88 to 599. The comparison stops the unsigned
    // subtraction from wrapping on shorter runs.
    const std::size_t first = run.rows.size() > maxRows ? run.rows.size() - maxRows : 0;
    for (std::size_t i = first; i < run.rows.size(); ++i) {
        const auto &r = run.rows[i];
        kept.push_back({{"ok", true},
                        {"index", i},
                        {"name", r.name},
                        {"channel", r.channel},
                        {"trial", r.trial},
                        {"analysis", report::metrics(r.result)},
                        {"spectrum", report::spectrum(r.result, 2048)}});
    }
    std::lock_guard lock(mutex_);
    rows_ = run.rows.size();
    kept_ = std::move(kept);
}

nlohmann::ordered_json TestSpectra::summary() const {
    std::lock_guard lock(mutex_);
    return {{"ok", true}, {"rows", rows_}, {"first", rows_ - kept_.size()}};
}

std::optional<nlohmann::ordered_json> TestSpectra::row(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // With 600 rows and 512 kept, index 88 is kept_[0]. Before the first run both counts are 0, so
    // no index passes.
    const std::size_t first = rows_ - kept_.size();
    if (index < first || index >= rows_) return std::nullopt;
    return kept_[index - first];
}

void addTestSpectraRoutes(httplib::Server &http, const TestSpectra &spectra) {
    http.Get("/api/test/spectra", [&spectra](const httplib::Request &, httplib::Response &res) {
        sendJson(res, 200, spectra.summary());
    });
    http.Get("/api/test/spectrum", [&spectra](const httplib::Request &req, httplib::Response &res) {
        try {
            const std::string text = req.get_param_value("row");
            // With exceptions off, bad text parses to a discarded value, which fails the next test
            // just as -1 or 1.5 does.
            const json index = json::parse(text, nullptr, false);
            if (!index.is_number_unsigned()) throw BadRequest("row: '" + text + "' is no row number");
            const auto row = spectra.row(index.get<std::size_t>());
            if (!row)
                sendJson(res, 404,
                         {{"ok", false},
                          {"error", "row " + text + ": the last test run keeps no spectrum of it"}});
            else
                sendJson(res, 200, *row);
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
}

}  // namespace omra::serve

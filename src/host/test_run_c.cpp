// A whole converter test from a settings file, in C, for the host library.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "omra/bench.h"
#include "omra/measurement.hpp"

static_assert(sizeof(omra_test_row) == 200, "row: no padding");

namespace {

// Set by omra_stop_test, cleared as a test starts.
std::atomic<bool> stopRequested{false};

void copyText(char *out, std::size_t size, const std::string &text) {
    if (!out || size == 0) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" std::int32_t omra_run_test(const char *settingsPath, const char *resultsPath,
                                      omra_test_progress_fn progress, void *user,
                                      omra_test_row *rows, std::uint32_t capacity,
                                      std::uint32_t *rowCount, char *message,
                                      std::uint32_t messageSize) {
    copyText(message, messageSize, "");
    if (rowCount) *rowCount = 0;
    if (!settingsPath || (!rows && capacity)) {
        copyText(message, messageSize, "omra_run_test: no settings file or no row buffer");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    stopRequested = false;
    try {
        omra::measurement::TestOptions options;
        if (resultsPath) options.resultsPath = resultsPath;
        omra::measurement::TestCallbacks callbacks;
        if (progress)
            callbacks.afterTrial = [progress, user](const omra::measurement::TrialProgress &p) {
                progress(p.trial, p.trials, user);
            };
        callbacks.stopRequested = [] { return stopRequested.load(); };
        const omra::measurement::TestRun run =
            omra::measurement::runTestFile(settingsPath, options, callbacks);
        for (std::size_t i = 0; i < run.rows.size() && i < capacity; ++i) {
            omra_test_row &out = rows[i];
            copyText(out.name, sizeof out.name, run.rows[i].name);
            out.channel = run.rows[i].channel;
            out.trial = run.rows[i].trial;
            out.record = run.rows[i].record;
        }
        if (rowCount) *rowCount = std::uint32_t(run.rows.size());
        if (run.stopped()) {
            copyText(message, messageSize,
                     "stopped after " + std::to_string(run.trialsDone) + " of " +
                         std::to_string(run.plan.trials) + " trials");
            return OMRA_ERR_CANCELLED;
        }
        return OMRA_OK;
    } catch (const omra::measurement::MeasurementError &e) {
        copyText(message, messageSize, e.step() + ": " + e.what());
        return e.status();
    } catch (const std::exception &e) {
        copyText(message, messageSize, e.what());
        return OMRA_ERR_FAILED;
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

extern "C" void omra_stop_test(void) { stopRequested = true; }

// A sweep plan run in C, for the host library: the rows go to the tidy table.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "omra/instruments.hpp"
#include "omra/sweep.h"
#include "omra/sweep.hpp"

namespace {

// Runs a sweep plan from a file and reports the outcome as a status, a pass flag and a message.
// The plan is read first, then the earlier table if the sweep resumes, and then the points are run
// with the caller's progress callback. This flag is the one state shared between calls:
// omra_stop_sweep sets it and the running sweep polls it. It is atomic so that the stop can come
// from another thread.
std::atomic<bool> sweepStopRequested{false};

// Cuts the text to fit and always terminates it; a null or zero-sized buffer is skipped, so
// callers may go without messages.
void copyMessage(char *out, std::uint32_t size, const std::string &text) {
    if (!out || size == 0) return;
    const std::size_t n = std::min<std::size_t>(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

std::int32_t omra_run_sweep(const char *planPath, const char *tablePath, const char *resultsPath,
                            const char *reportPath, std::int32_t resume, omra_sweep_progress_fn progress,
                            void *user, std::int32_t *passed, char *message, std::uint32_t messageSize) {
    namespace ms = omra::measurement;
    copyMessage(message, messageSize, "");
    if (passed) *passed = 0;
    if (!planPath || !tablePath) {
        copyMessage(message, messageSize, "omra_run_sweep: no plan file or no table");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    // Cleared before the plan is read, so a stop left over from an earlier sweep does not end this
    // one.
    sweepStopRequested = false;
    try {
        const ms::SweepPlan plan = ms::readSweepPlan(planPath);
        ms::SweepOptions options;
        options.tablePath = tablePath;
        if (resultsPath) options.resultsPath = resultsPath;
        // The earlier rows are read before runSweep starts, since the same path is also given to
        // it as its table.
        if (resume) options.resumed = ms::readSweepTable(tablePath);
        ms::SweepCallbacks callbacks;
        if (progress)
            callbacks.afterPoint = [progress, user](const ms::SweepProgress &p) {
                progress(p.done, p.total, p.remainingS, user);
            };
        callbacks.stopRequested = [] { return sweepStopRequested.load(); };
        const ms::SweepRun run = ms::runSweep(plan, options, callbacks);
        // Written before the check for a stop, so a stopped sweep gets its report and its pass
        // flag too.
        if (reportPath) ms::writeSweepReport(reportPath, run);
        if (passed) *passed = run.passed() ? 1 : 0;
        if (run.stopped()) {
            copyMessage(message, messageSize,
                        "stopped after " + std::to_string(run.pointsDone) + " of " +
                            std::to_string(run.points.size()) + " points");
            return OMRA_ERR_CANCELLED;
        }
        return OMRA_OK;
    } catch (const ms::MeasurementError &e) {
        // The more specific errors come before std::exception because handlers are tried in order,
        // and theirs carry a status of their own.
        copyMessage(message, messageSize, e.step() + ": " + e.what());
        return e.status();
    } catch (const omra::instruments::InstrumentError &e) {
        copyMessage(message, messageSize, e.what());
        return e.status();
    } catch (const std::exception &e) {
        copyMessage(message, messageSize, e.what());
        return OMRA_ERR_FAILED;
    } catch (...) {
        // Nothing is known about such an exception, so the message stays empty as set at the
        // start.
        return OMRA_ERR_FAILED;
    }
}

void omra_stop_sweep(void) { sweepStopRequested = true; }

}  // extern "C"

// A whole converter test from a settings file, in C, for the host library:
// planned from the file once, then run.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "omra/bench.h"
#include "omra/measurement.hpp"

// Plans a converter test from a settings file and runs it, copying the result rows into an array
// owned by the caller. A plan can be made once and run on its own, or omra_run_test does both and
// frees the plan itself. Exceptions from either stage pass through `reported`, which makes them a
// status and a message. A shared atomic flag lets omra_stop_test end a run in progress. The size
// check pins the row layout that C callers rely on.
static_assert(sizeof(omra_test_row) == 200, "row: no padding");

// Opaque to C callers: omra_plan_test creates it and omra_free_test_plan must release it. Runs
// take it as const, so one plan can serve several runs.
struct omra_test_plan {
    omra::measurement::TestPlan plan;
};

namespace {

// Set by omra_stop_test, cleared as a test starts.
std::atomic<bool> stopRequested{false};

// Keeps one byte for the terminator: with size 8, "amplitude" becomes "amplitu".
void copyText(char *out, std::size_t size, const std::string &text) {
    if (!out || size == 0) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Runs `job`, turning what it throws into a status and a message.
template <class Job>
std::int32_t reported(char *message, std::uint32_t messageSize, Job &&job) {
    try {
        return job();
    } catch (const omra::SessionError &e) {
        copyText(message, messageSize, e.step() + ": " + e.what());
        return e.status();
    } catch (const std::exception &e) {
        copyText(message, messageSize, e.what());
        return OMRA_ERR_FAILED;
    } catch (...) {
        // The message is not touched here; it stays empty because the callers clear it before they
        // start.
        return OMRA_ERR_FAILED;
    }
}

}  // namespace

extern "C" {

std::int32_t omra_plan_test(const char *settingsPath, omra_test_plan **plan, std::uint32_t *rows,
                            char *message, std::uint32_t messageSize) {
    copyText(message, messageSize, "");
    // Outputs are reset before any check, so on every failure the caller sees a null plan and no
    // rows.
    if (plan) *plan = nullptr;
    if (rows) *rows = 0;
    if (!settingsPath || !plan) {
        copyText(message, messageSize, "omra_plan_test: no settings file or no plan");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    return reported(message, messageSize, [&] {
        auto planned = std::make_unique<omra_test_plan>(omra_test_plan{
            omra::measurement::planTest(omra::measurement::readTestSettings(settingsPath))});
        // Gives the caller the number of rows to allocate before the run. The plan is still owned
        // here, so it is freed if anything throws before the release.
        if (rows) *rows = std::uint32_t(planned->plan.rowCount());
        *plan = planned.release();
        return std::int32_t(OMRA_OK);
    });
}

std::int32_t omra_run_planned_test(const omra_test_plan *plan, const char *resultsPath,
                                   omra_test_progress_fn progress, void *user,
                                   omra_test_row *rows, std::uint32_t capacity,
                                   std::uint32_t *rowCount, char *message,
                                   std::uint32_t messageSize) {
    copyText(message, messageSize, "");
    if (rowCount) *rowCount = 0;
    // A null `rows` is accepted with capacity 0, for a caller that wants only the results file or
    // the count.
    if (!plan || (!rows && capacity)) {
        copyText(message, messageSize, "omra_run_test: no settings file or no row buffer");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    // Only a stop requested after this point counts. The flag is shared by the whole process, not
    // kept for each plan.
    stopRequested = false;
    return reported(message, messageSize, [&] {
        omra::measurement::TestOptions options;
        if (resultsPath) options.resultsPath = resultsPath;
        omra::measurement::TestCallbacks callbacks;
        if (progress)
            callbacks.afterTrial = [progress, user](const omra::measurement::TrialProgress &p) {
                progress(p.trial, p.trials, user);
            };
        callbacks.stopRequested = [] { return stopRequested.load(); };
        const omra::measurement::TestRun run =
            omra::measurement::runTest(plan->plan, options, callbacks);
        // Copies what fits, while rowCount gets the full number. With 12 rows and capacity 10, 10
        // are filled and rowCount is 12, which tells the caller that some are missing.
        for (std::size_t i = 0; i < run.rows.size() && i < capacity; ++i) {
            omra_test_row &out = rows[i];
            copyText(out.name, sizeof out.name, run.rows[i].name);
            out.channel = run.rows[i].channel;
            out.trial = run.rows[i].trial;
            out.record = run.rows[i].record;
        }
        if (rowCount) *rowCount = std::uint32_t(run.rows.size());
        // Tested after the copy, so a stopped test still hands over the rows it has.
        if (run.stopped()) {
            copyText(message, messageSize,
                     "stopped after " + std::to_string(run.trialsDone) + " of " +
                         std::to_string(run.plan.trials) + " trials");
            return std::int32_t(OMRA_ERR_CANCELLED);
        }
        return std::int32_t(OMRA_OK);
    });
}

// Null is allowed, as delete ignores it.
void omra_free_test_plan(omra_test_plan *plan) { delete plan; }

std::int32_t omra_run_test(const char *settingsPath, const char *resultsPath,
                           omra_test_progress_fn progress, void *user, omra_test_row *rows,
                           std::uint32_t capacity, std::uint32_t *rowCount, char *message,
                           std::uint32_t messageSize) {
    // Cleared here because omra_plan_test is not given this pointer, and a failure there returns
    // before the run could clear it.
    if (rowCount) *rowCount = 0;
    // The planned run checks the row buffer; the plan the settings file.
    omra_test_plan *plan = nullptr;
    if (std::int32_t s = omra_plan_test(settingsPath, &plan, nullptr, message, messageSize))
        return s;
    // Frees the plan on every way out, once the run has finished with it.
    const std::unique_ptr<omra_test_plan> owned(plan);
    return omra_run_planned_test(plan, resultsPath, progress, user, rows, capacity, rowCount,
                                 message, messageSize);
}

// Only sets the flag and returns without waiting; the test ends when it next polls.
void omra_stop_test(void) { stopRequested = true; }

}  // extern "C"

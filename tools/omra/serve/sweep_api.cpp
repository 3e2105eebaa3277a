// POST /api/sweep: a sweep plan of the working folder run as a worker job.
// Its rows reach the page point by point (the job's partial result), so the
// curves draw as the sweep goes; Stop ends it after the point it measures.
#include <filesystem>
#include <string>

#include "bench_api.hpp"
#include "runs_api.hpp"
#include "omra/instruments.hpp"
#include "omra/sweep.hpp"

// The tool's report module, which the page shares.
#include <report.hpp>

namespace omra::serve {

namespace {

namespace ms = omra::measurement;

// A failure of the workflow or the generator as the session's failures read.
json failed(std::int32_t status, const std::string &step, const std::string &what) {
    return report::failure(SessionError(status, step, what));
}

}  // namespace

// Checks the request and resolves its paths before the job starts, so a bad one is refused at once
// with BadRequest, while a failure during the sweep becomes the job's answer. The job's lambda
// copies the plan, options and names, because it may still run after this call has returned.
json BenchApi::sweepRun(const json &body) {
    RequestFields f(body, {"plan", "results", "report", "resume"});
    const std::string planName = f.requiredText("plan");
    const auto planPath = folder_.resolve(planName, "plan");
    // resolve accepts a path where nothing exists yet, as output files need, so the plan's
    // existence takes a check of its own.
    if (!std::filesystem::is_regular_file(planPath))
        throw BadRequest("plan '" + planName + "' is no file in the working folder");
    ms::SweepPlan plan;
    try {
        plan = ms::readSweepPlan(planPath.string());
    } catch (const ms::MeasurementError &e) {
        throw BadRequest("plan '" + planName + "': " + e.what());
    }
    // Every file the plan names lies in the working folder too.
    if (plan.instrumentFile != "generic") plan.instrumentFile = folder_.resolve(plan.instrumentFile, "the plan's instrument").string();
    // An empty name means the plan gives no such file. It has to be skipped, since resolve refuses
    // an empty path.
    if (!plan.limitsFile.empty()) plan.limitsFile = folder_.resolve(plan.limitsFile, "the plan's limits").string();
    if (!plan.clockTable.empty()) plan.clockTable = folder_.resolve(plan.clockTable, "the plan's clock_table").string();
    for (auto &v : plan.variants)
        if (!v.registerFile.empty()) v.registerFile = folder_.resolve(v.registerFile, "variant " + v.name).string();

    ms::SweepOptions options;
    // A missing field and an empty text mean the same here: no results path is set, and the answer
    // carries null for it.
    const std::string resultsName = f.text("results").value_or("");
    if (!resultsName.empty()) options.resultsPath = folder_.resolve(resultsName, "results").string();
    const std::string reportName = f.text("report").value_or("");
    std::filesystem::path report;
    if (!reportName.empty()) {
        // The folder kind is needed because the default kind refuses a folder that already exists.
        // The folder is made now so that the point table and report.html have somewhere to go.
        report = folder_.resolve(reportName, "report", WorkFolder::Kind::folder);
        std::error_code ec;
        std::filesystem::create_directories(report, ec);
        if (ec) throw BadRequest("report '" + reportName + "': " + ec.message());
    }
    // Without a report, plan "plans/a.json" puts its table at "plans/a.csv"; with report "out" the
    // table is "out/points.csv".
    const std::string tableName = reportName.empty()
                                      ? std::filesystem::path(planName).replace_extension(".csv").string()
                                      : (std::filesystem::path(reportName) / "points.csv").string();
    options.tablePath = folder_.resolve(tableName, "table").string();
    // The earlier rows are read from the same table path this run is given, so resuming finds them
    // only under the same plan name or report folder as before.
    if (f.flag("resume")) {
        try {
            options.resumed = ms::readSweepTable(options.tablePath);
        } catch (const ms::MeasurementError &e) {
            throw BadRequest(std::string("resume: ") + e.what());
        }
    }

    // The sweep is recorded beside the page's other files.
    auto records = std::make_shared<RunsApi>(recordsLocation(folder_));
    auto started = jobs_.start(
        "sweep", {{"plan", planName}, {"results", resultsName}, {"report", reportName}},
        [plan, options, planName, tableName, report, reportName, resultsName, records,
         platform = platformName_](JobContext &job) -> json {
            const std::string startedAt = RunsApi::now();
            // Resumed points go in first, so the first partial result already shows them. Each
            // partial then carries the whole list so far, not just the new points.
            json rows = json::array();
            for (const auto &r : options.resumed) rows.push_back(report::sweepRow(r));
            const auto total = ms::sweepPoints(plan).size();
            job.progress(0, double(total), "points", "sweeping");
            job.partial({{"ok", true}, {"rows", rows}});
            ms::SweepCallbacks callbacks;
            // rows and job are captured by reference, so these callbacks must not be called once
            // this lambda has returned.
            callbacks.afterPoint = [&](const ms::SweepProgress &p) {
                for (const auto &r : *p.results) rows.push_back(report::sweepRow(r));
                job.progress(p.done, p.total, "points", "sweeping");
                job.partial({{"ok", true}, {"rows", rows}, {"remaining_s", p.remainingS}});
            };
            callbacks.stopRequested = [&job] { return job.cancelRequested(); };
            ms::SweepRun run;
            try {
                run = ms::runSweep(plan, options, callbacks);
                if (!report.empty()) ms::writeSweepReport((report / "report.html").string(), run);
            } catch (const ms::MeasurementError &e) {
                // Returning from a handler skips recordSweep below, so a sweep that ends in one of
                // these errors is not recorded here.
                return failed(e.status(), e.step(), e.what());
            } catch (const instruments::InstrumentError &e) {
                return failed(e.status(), e.command(), e.what());
            } catch (const SessionError &e) {
                return report::failure(e);
            }
            std::vector<std::string> files;
            // The answer names files as the request did, relative to the working folder, while the
            // sweep itself was given the resolved paths.
            if (!reportName.empty()) files.push_back((std::filesystem::path(reportName) / "report.html").string());
            json answer = report::sweep(run, planName, tableName,
                                        resultsName.empty() ? json(nullptr) : json(resultsName), files);
            answer["record"] = records->recordSweep(run, options.resumed.size(), platform, startedAt);
            return answer;
        });
    // An empty result means the job was not taken on. A report folder created above stays in place
    // even then.
    if (!started) throw BenchBusy(jobs_.running());
    return {{"ok", true}, {"job", *started}};
}

}  // namespace omra::serve

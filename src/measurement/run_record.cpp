// A test run or a kept capture made into a run record.
#include "omra/run_record.hpp"

#include <fstream>
#include <sstream>

namespace omra::measurement {
namespace {

namespace rec = omra::records;

rec::Run withContext(rec::RunKind kind, const RecordContext &context) {
    rec::Run run;
    run.kind = kind;
    run.part = context.part;
    run.labels = context.labels;
    run.platform = context.platform;
    run.toolVersion = context.toolVersion;
    run.settingsPath = context.settingsPath;
    run.startedAt = context.startedAt;
    run.note = context.note;
    if (!context.settingsPath.empty()) {
        std::ifstream in(context.settingsPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.settings = text.str();
    }
    return run;
}

rec::RunRow rowOf(const TestRow &row, bool keepSpectrum) {
    const analysis::SpectrumResult &r = row.result;
    rec::RunRow out;
    out.name = row.name;
    out.channel = row.channel;
    out.trial = row.trial;
    out.fsHz = r.fsHz;
    out.finHz = r.finHz;
    out.figures = {r.vinDbfs, r.enob,    r.enobFs,   r.sinadDbc, r.snrDbc,
                   r.snrDbfs, r.sfdrDbc, r.sfdrDbfs, r.thdDbc,   r.nfDbfs};
    out.spurHz = r.worstSpur.frequencyHz;
    out.spurDbc = r.worstSpur.dbc;
    for (const analysis::Harmonic &h : r.harmonics) out.harmonicsDbc.push_back(h.dbc);
    for (analysis::Warning w : r.warnings) out.warnings.emplace_back(analysis::warningText(w));
    if (keepSpectrum) out.spectrumDbfs.assign(r.spectrumDbfs.begin(), r.spectrumDbfs.end());
    return out;
}

}  // namespace

rec::Run testRecord(const TestRun &run, const RecordContext &context) {
    rec::Run out = withContext(rec::RunKind::Test, context);
    const TestPlan &plan = run.plan;
    out.complete = !run.stopped();
    out.device = plan.deviceName;
    out.deviceType = run.deviceType == OMRA_NO_CONVERTER ? -1 : int(run.deviceType);
    out.fsHz = plan.fsHz;
    out.finHz = plan.finHz;
    out.samples = plan.samples;
    out.trials = plan.trials;
    out.window = std::string(analysis::windowName(plan.window));
    out.coherent = plan.coherent;
    out.resultsPath = run.resultsPath;
    for (const TestRow &row : run.rows) out.rows.push_back(rowOf(row, context.keepSpectrum));
    if (context.keepSamples)
        for (int ch : {0, 1}) {
            const auto &codes = run.lastCapture[std::size_t(ch)];
            for (auto it = out.rows.rbegin(); it != out.rows.rend(); ++it)
                if (it->channel == ch) {
                    it->samples = codes;
                    break;
                }
        }
    return out;
}

rec::Run captureRecord(const std::vector<std::vector<std::uint16_t>> &codes, const std::vector<int> &channels,
                       double fsHz, int deviceType, const RecordContext &context) {
    rec::Run out = withContext(rec::RunKind::Capture, context);
    out.deviceType = deviceType;
    out.fsHz = fsHz;
    out.trials = 1;
    for (std::size_t i = 0; i < codes.size() && i < channels.size(); ++i) {
        rec::RunRow row;
        row.name = "ch" + std::to_string(channels[i]);
        row.channel = channels[i];
        row.trial = 1;
        row.fsHz = fsHz;
        row.samples = codes[i];
        out.samples = std::uint32_t(codes[i].size());
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace omra::measurement

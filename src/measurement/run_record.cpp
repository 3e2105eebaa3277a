// A test run, a sweep or a kept capture made into a run record.
#include "omra/run_record.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>


namespace omra::measurement {
namespace {

namespace rec = omra::records;

// Turns a test run, a sweep or a kept capture into one common record type. The three builders
// start from withContext, which copies the caller's context and the text of the settings file, and
// then add their own fields and rows. setMeasurement fills what tests and sweeps share, and rowOf
// converts a test row. Files are read while the record is built, so it holds their contents at
// that moment and not just their paths.
std::string fileText(const std::string &path) {
    // Binary mode keeps line ends as they are in the file, so the digest made from register files
    // covers their exact bytes. A file that cannot be opened gives an empty string and no error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    if (!context.settingsPath.empty()) run.settings = fileText(context.settingsPath);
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
    // The figures are known by position. sweepRecord fills the same ten places in the same order,
    // so a change here needs the same change there.
    out.figures = {r.vinDbfs, r.enob,    r.enobFs,   r.sinadDbc, r.snrDbc,
                   r.snrDbfs, r.sfdrDbc, r.sfdrDbfs, r.thdDbc,   r.nfDbfs};
    out.spurHz = r.worstSpur.frequencyHz;
    out.spurDbc = r.worstSpur.dbc;
    for (const analysis::Harmonic &h : r.harmonics) out.harmonicsDbc.push_back(h.dbc);
    for (analysis::Warning w : r.warnings) out.warnings.emplace_back(analysis::warningText(w));
    if (keepSpectrum) out.spectrumDbfs.assign(r.spectrumDbfs.begin(), r.spectrumDbfs.end());
    return out;
}

// What the records of a test and of a sweep both take from their runs.
void setMeasurement(rec::Run &out, bool complete, const std::string &device, std::uint8_t deviceType,
                    std::uint32_t samples, unsigned trials, analysis::Window window) {
    out.complete = complete;
    out.device = device;
    // The marker for no converter is recorded as -1, which no real device type can equal because
    // the source is unsigned.
    out.deviceType = deviceType == OMRA_NO_CONVERTER ? -1 : int(deviceType);
    out.samples = samples;
    out.trials = trials;
    out.window = std::string(analysis::windowName(window));
}

}  // namespace

rec::Run testRecord(const TestRun &run, const RecordContext &context) {
    rec::Run out = withContext(rec::RunKind::Test, context);
    const TestPlan &plan = run.plan;
    // A stopped run is recorded as not complete, but the rows it has are still added below.
    setMeasurement(out, !run.stopped(), plan.deviceName, run.deviceType, plan.samples, plan.trials, plan.window);
    out.boardIdentity = run.benchIdentity;
    out.libraryVersion = run.libraryVersion;
    out.fsHz = plan.fsHz;
    out.finHz = plan.finHz;
    out.coherent = plan.coherent;
    out.resultsPath = run.resultsPath;
    for (const TestRow &row : run.rows) out.rows.push_back(rowOf(row, context.keepSpectrum));
    if (context.keepSamples)
        for (int ch : {0, 1}) {
            // Each channel has one set of codes, that of its last capture, so they go to the
            // channel's newest row. The search runs from the back and stops at the first match:
            // with rows for channels 0, 1, 0, 1 the last two get samples. A channel without a row
            // is passed over.
            const auto &codes = run.lastCapture[std::size_t(ch)];
            for (auto it = out.rows.rbegin(); it != out.rows.rend(); ++it)
                if (it->channel == ch) {
                    it->samples = codes;
                    break;
                }
        }
    return out;
}

rec::Run sweepRecord(const SweepRun &run, const RecordContext &context, std::size_t resumed) {
    RecordContext c = context;
    // Done on a copy and before withContext, which then reads the plan file as the settings text
    // when the caller named no other file.
    if (c.settingsPath.empty()) c.settingsPath = run.plan.path;
    // Appended to the caller's note, not put in its place: "warm" with 12 resumed rows becomes
    // "warm; resumed: the first 12 rows come from ...".
    if (resumed)
        c.note = (c.note.empty() ? "" : c.note + "; ") + "resumed: the first " + std::to_string(resumed) +
                 " rows come from the earlier run's table";
    rec::Run out = withContext(rec::RunKind::Sweep, c);
    const SweepPlan &plan = run.plan;
    setMeasurement(out, !run.stopped(), plan.deviceName, run.deviceType, plan.samples, plan.trials, plan.window);
    out.boardIdentity = run.benchIdentity;
    out.libraryVersion = run.libraryVersion;
    // NaN says that the plan fixes no single sample rate; the rows carry the rate of their own
    // point.
    out.fsHz = plan.fsHz ? *plan.fsHz : std::nan("");
    // Coherence is derived from the window: a plan with no window counts as coherent.
    out.coherent = plan.window == analysis::Window::None;
    // Names the generator only if the note is still empty, so a caller's note or the text about
    // resumed rows takes precedence.
    if (out.note.empty()) out.note = "generator " + run.generatorIdentity;
    std::string registers;
    // Joins the register files in plan order, each under a "# name" line, so the digest changes
    // with the contents, the names or the order. Variants without a file are left out, and if none
    // has one the digest is not set.
    for (const SweepVariant &v : plan.variants)
        if (!v.registerFile.empty()) registers += "# " + v.name + "\n" + fileText(v.registerFile);
    out.registerList = registers;
    if (!registers.empty()) out.registerDigest = rec::sha256Hex(registers);
    auto mean = [](const SweepResult &r, const char *name) { return r.figure(name).mean; };
    for (const SweepResult &r : run.results) {
        rec::RunRow row;
        // The channel is part of the name only when the plan has several: device X gives X_ch0 and
        // X_ch1 for two channels, plain X for one.
        row.name = plan.deviceName + (plan.channels.size() > 1 ? "_ch" + std::to_string(r.channel) : "");
        row.channel = r.channel;
        // 0 because the row holds means over the point's trials and belongs to no single one.
        row.trial = 0;
        row.point = r.point.index;
        row.fsHz = r.point.fsHz;
        row.finHz = mean(r, "fin_measured_hz");
        // Same order as in rowOf. The NaN holds the place of enobFs, which is not taken from the
        // sweep; without it the later figures would move up by one.
        row.figures = {mean(r, "vin_dbfs"), mean(r, "enob"),     std::nan(""),          mean(r, "sinad_dbc"),
                       mean(r, "snr_dbc"),  mean(r, "snr_dbfs"), mean(r, "sfdr_dbc"),   mean(r, "sfdr_dbfs"),
                       mean(r, "thd_dbc"),  mean(r, "nf_dbfs")};
        for (const char *h : {"h2_dbc", "h3_dbc", "h4_dbc", "h5_dbc"}) row.harmonicsDbc.push_back(mean(r, h));
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["variant"] = r.point.variant;
        p["fs_hz"] = r.point.fsHz;
        p["nominal_fin_hz"] = r.point.nominalFinHz;
        p["fin_hz"] = r.point.finHz;
        p["level_dbfs"] = r.point.levelDbfs;
        p["generator_dbm"] = r.generatorDbm;
        p["level_settings"] = r.levelSettings;
        p["level_settled"] = r.levelSettled;
        p["trials"] = r.trials;
        p["pass"] = r.pass;
        p["failed"] = r.failed;
        nlohmann::ordered_json stats = nlohmann::ordered_json::object();
        // The index f joins a name to its figure, so sweepFigureNames and r.figures must keep the
        // same order.
        for (std::size_t f = 0; f < sweepFigureCount; ++f) {
            const FigureStats &st = r.figures[f];
            // JSON has no NaN or infinity, so a value that is not finite is written as an explicit
            // null.
            auto num = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); };
            stats[sweepFigureNames[f]] = {{"mean", num(st.mean)}, {"min", num(st.min)}, {"max", num(st.max)},
                                          {"std", num(st.std)}};
        }
        p["stats"] = std::move(stats);
        // The -1 gives compact text on one line. With replace, bytes that are not valid UTF-8, for
        // instance in a variant name, become replacement characters; the default handler would
        // throw and no record would be made.
        row.pointParams = p.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        for (const std::string &f : r.failed) row.warnings.push_back("failed its limit: " + f);
        out.rows.push_back(std::move(row));
    }
    return out;
}

rec::Run captureRecord(const std::vector<std::vector<std::uint16_t>> &codes, const std::vector<int> &channels,
                       double fsHz, int deviceType, const RecordContext &context) {
    rec::Run out = withContext(rec::RunKind::Capture, context);
    out.deviceType = deviceType;
    out.fsHz = fsHz;
    out.trials = 1;
    // Pairs codes[i] with channels[i] and stops at the shorter list, so three sets of codes with
    // two channels give two rows.
    for (std::size_t i = 0; i < codes.size() && i < channels.size(); ++i) {
        rec::RunRow row;
        row.name = "ch" + std::to_string(channels[i]);
        row.channel = channels[i];
        row.trial = 1;
        row.fsHz = fsHz;
        row.samples = codes[i];
        // Set again on each pass, so the record's count is the length of the last channel added.
        out.samples = std::uint32_t(codes[i].size());
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace omra::measurement

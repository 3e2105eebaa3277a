// The JSON shapes the tool and the bench page share, each written once.
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace omra::report {

// Turns the results of analyses, captures, board jobs and the record store into ordered_json
// values, and those values into text. Most bench answers start from result(), which puts "ok" and
// "status" first, and then add members; the order of the statements is the order in the output.
// Larger answers nest smaller ones: testRun holds testRow objects, which share addMetrics with
// metrics, sweep holds sweepRow objects and search holds a converter. Nothing is kept between
// calls. In dump, indent -1 gives one line, false leaves UTF-8 unescaped, and the replace handler
// keeps a bad byte from throwing.
std::string dump(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The two arguments are independent: status is not derived from ok. flashed passes a false ok with
// the default status 0 when the verify finds a difference, so a reader should test "ok" for
// success.
json result(bool ok, Status status) { return {{"ok", ok}, {"status", status}}; }

json failure(const SessionError &e) {
    const std::string meaning = e.meaning();
    json j = result(false, e.status());
    j["export"] = e.step();
    // Written even when empty, while "detail" is left out when there is none.
    j["meaning"] = meaning;
    if (!e.detail().empty()) j["detail"] = e.detail();
    // The sentence drops its empty parts. With detail "port 1", step "stepA", status -3 and
    // meaning "no answer" it reads "port 1: stepA returned -3: no answer"; with neither detail nor
    // meaning it is "stepA returned -3".
    j["error"] = (e.detail().empty() ? "" : e.detail() + ": ") + e.step() + " returned " +
                 std::to_string(e.status()) + (meaning.empty() ? "" : ": " + meaning);
    return j;
}

json usage(const std::string &message) {
    json j = result(false, 2);
    j["usage"] = message;
    return j;
}

// Has no "export" or "meaning" as failure does: the error text is the exception's own.
json analysisFailure(const analysis::AnalysisError &e) {
    return {{"ok", false}, {"status", e.status()}, {"error", e.what()}};
}

// ---- measurement -----------------------------------------------------------------

void addMetrics(json &j, const analysis::SpectrumResult &r) {
    // Members go after whatever `j` already holds: "ok" from metrics, or name, channel and trial
    // from testRow. A key already in `j` would be overwritten in place, so a caller's own members
    // must not use the names set here.
    j["samples"] = r.samples;
    j["fs_hz"] = r.fsHz;
    j["fin_hz"] = r.finHz;
    j["coherent"] = r.coherent;
    j["window"] = std::string(analysis::windowName(r.window));
    j["vin_dbfs"] = r.vinDbfs;
    j["enob"] = r.enob;
    j["enob_fs"] = r.enobFs;
    j["sinad_dbc"] = r.sinadDbc;
    j["snr_dbc"] = r.snrDbc;
    j["snr_dbfs"] = r.snrDbfs;
    j["sfdr_dbc"] = r.sfdrDbc;
    j["sfdr_dbfs"] = r.sfdrDbfs;
    j["thd_dbc"] = r.thdDbc;
    j["nf_dbfs"] = r.nfDbfs;
    j["leakage_bins"] = r.leakageBins;
    j["dc_bins"] = r.dcBins;
    // Harmonics with `counted` false are listed too, with their flags, so a reader can tell them
    // apart. spectrum, in contrast, draws no marker for those.
    json harmonics = json::array();
    for (const auto &h : r.harmonics)
        harmonics.push_back({{"order", h.order},
                             {"frequency_hz", h.frequencyHz},
                             {"folded_hz", h.foldedHz},
                             {"dbc", h.dbc},
                             {"dbfs", h.dbfs},
                             {"bin", h.bin},
                             {"overlaps", h.overlaps},
                             {"counted", h.counted}});
    j["harmonics"] = std::move(harmonics);
    // A harmonic spur's frequency before folding is its own; any other
    // spur's is where it lies.
    const analysis::Harmonic *spurHarmonic =
        r.worstSpur.harmonicOrder ? r.harmonic(r.worstSpur.harmonicOrder) : nullptr;
    // With fs 100 MHz and a tone at 30 MHz, a worst spur that is the third harmonic has
    // frequency_hz 90 MHz and folded_hz 10 MHz. For a spur with harmonic order 0, or when the
    // harmonic is not found, both members hold the same frequency.
    j["worst_spur"] = {{"frequency_hz", spurHarmonic ? spurHarmonic->frequencyHz : r.worstSpur.frequencyHz},
                       {"folded_hz", r.worstSpur.frequencyHz},
                       {"dbc", r.worstSpur.dbc},
                       {"dbfs", r.worstSpur.dbfs},
                       {"bin", r.worstSpur.bin},
                       {"harmonic_order", r.worstSpur.harmonicOrder}};
    j["leakage_over_noise_db"] = r.leakageOverNoiseDb;
    // The key stays in the answer without a suggestion: a default-built json is null.
    j["suggested_window"] =
        r.suggestedWindow ? json(std::string(analysis::windowName(*r.suggestedWindow))) : json();
    // Two parallel arrays: entry i of "warning_names" names the warning whose text is entry i of
    // "warnings". Both are filled in the same loop to keep them in step.
    json warnings = json::array(), names = json::array();
    for (analysis::Warning w : r.warnings) {
        warnings.push_back(std::string(analysis::warningText(w)));
        names.push_back(std::string(analysis::warningName(w)));
    }
    j["warnings"] = std::move(warnings);
    j["warning_names"] = std::move(names);
}

// Carries "ok" but no "status", as linearity and testRun do; a failed analysis is reported through
// analysisFailure instead.
json metrics(const analysis::SpectrumResult &r) {
    json j = {{"ok", true}};
    addMetrics(j, r);
    return j;
}

json linearity(const analysis::LinearityResult &r) {
    return {{"ok", true},
            {"samples", r.samples},
            {"resolution_bits", r.resolutionBits},
            {"first_code", r.firstCode},
            {"last_code", r.lastCode},
            {"dnl_min", r.dnlMin},
            {"dnl_min_code", r.dnlMinCode},
            {"dnl_max", r.dnlMax},
            {"dnl_max_code", r.dnlMaxCode},
            {"inl_min", r.inlMin},
            {"inl_min_code", r.inlMinCode},
            {"inl_max", r.inlMax},
            {"inl_max_code", r.inlMaxCode},
            {"missing_codes", r.missingCodes},
            {"phases", r.phases},
            {"phases_needed", r.phasesNeeded},
            {"cycles", r.cycles},
            {"suggested_cycles", r.suggestedCycles}};
}

// A row has no "ok" of its own; it is an element of the "rows" array that testRun builds.
json testRow(const measurement::TestRow &row) {
    json j = {{"name", row.name}, {"channel", row.channel}, {"trial", row.trial}};
    addMetrics(j, row.result);
    return j;
}

// The settings here come from the plan, while each row repeats sample rate, input frequency and
// window from its own analysis result. "ok" is true for a stopped run as well, so "cancelled" and
// "trials_done" are what tell a partial run from a full one.
json testRun(const measurement::TestRun &run, const std::string &settings,
             const json &resultsFile, const std::vector<std::string> *plots) {
    const measurement::TestPlan &plan = run.plan;
    json rows = json::array();
    for (const auto &row : run.rows) rows.push_back(testRow(row));
    json j = {{"ok", true},
              {"settings", settings},
              {"device", plan.deviceName},
              {"device_type", run.deviceType},
              {"fs_hz", plan.fsHz},
              {"fin_hz", plan.finHz},
              {"coherent", plan.coherent},
              {"cycles", plan.cycles},
              {"window", std::string(analysis::windowName(plan.window))},
              {"samples", plan.samples},
              {"trials", plan.trials},
              {"averaged", plan.averaged},
              {"rows", std::move(rows)},
              {"results_file", resultsFile},
              {"stored_files", run.storedFiles}};
    // A null pointer leaves the member out, while an empty list is written as [], so a host that
    // draws no plots differs from one that drew none this time.
    if (plots) j["plots"] = *plots;
    j["trials_done"] = run.trialsDone;
    // Stopped after a trial: the rows so far are kept.
    j["cancelled"] = run.stopped();
    return j;
}

json sweepRow(const measurement::SweepResult &r) {
    json figures = json::object();
    // Figures and names are paired by index, so a new figure needs the same position in both
    // arrays and a matching sweepFigureCount.
    for (std::size_t i = 0; i < measurement::sweepFigureCount; ++i) {
        const measurement::FigureStats &s = r.figures[i];
        figures[measurement::sweepFigureNames[i]] = {{"mean", s.mean}, {"min", s.min}, {"max", s.max}, {"std", s.std}};
    }
    // "point" is the index within the sweep, not a row number: a point measured on two channels
    // gives two rows with the same "point".
    return {{"point", r.point.index},
            {"variant", r.point.variant},
            {"fs_hz", r.point.fsHz},
            {"fin_nominal_hz", r.point.nominalFinHz},
            {"fin_hz", r.point.finHz},
            {"level_dbfs", r.point.levelDbfs},
            {"channel", r.channel},
            {"trials", r.trials},
            {"generator_dbm", r.generatorDbm},
            {"level_settings", r.levelSettings},
            {"level_settled", r.levelSettled},
            {"pass", r.pass},
            {"failed", r.failed},
            {"figures", std::move(figures)}};
}

json sweep(const measurement::SweepRun &run, const std::string &plan, const std::string &table,
           const json &resultsFile, const std::vector<std::string> &reportFiles) {
    // `failing` is a short list that points back into the rows by point and channel, with what
    // failed there.
    json rows = json::array(), failing = json::array();
    for (const auto &r : run.results) {
        rows.push_back(sweepRow(r));
        if (!r.pass) failing.push_back({{"point", r.point.index}, {"channel", r.channel}, {"failed", r.failed}});
    }
    // "ok" says the sweep gave an answer, not that the converter met its limits; a sweep with
    // failing points still has "ok" true and "verdict" "fail".
    json j = result();
    j["plan"] = plan;
    j["generator"] = run.generatorIdentity;
    j["bench"] = run.benchIdentity;
    j["points"] = run.points.size();
    j["points_done"] = run.pointsDone;
    // Taken from the run itself rather than from whether `failing` is empty.
    j["verdict"] = run.passed() ? "pass" : "fail";
    j["failing"] = std::move(failing);
    j["rows"] = std::move(rows);
    j["table"] = table;
    j["results_file"] = resultsFile;
    j["report_files"] = reportFiles;
    j["cancelled"] = run.stopped();
    return j;
}

namespace {

// A harmonic's marker: "H2", "H3", ...
std::string harmonicLabel(unsigned order) {
    // Order 3 becomes "3" and then "H3". spectrum also uses this label to find a harmonic's marker
    // again, so both places must spell it alike.
    std::string label = std::to_string(order);
    label.insert(label.begin(), 'H');
    return label;
}

}  // namespace

// `points` must be at least 1, because it divides the bin count.
json spectrum(const analysis::SpectrumResult &r, std::size_t points) {
    const auto &bins = r.spectrumDbfs;
    // Bin k lies at k times this width: at 1 MHz and 1000 samples a bin is 1000 Hz wide and bin
    // 500 lies at 500 kHz.
    const double binHz = r.fsHz / double(r.samples);
    json freq = json::array(), dbfs = json::array();
    const std::size_t n = bins.size();
    // The bin count divided by `points`, rounded up, so the limit holds. For 4097 bins and 1000
    // points, (4097 + 999) / 1000 gives stretches of 5 bins and 820 points. With fewer bins than
    // points the stretch is 1 and every bin is kept.
    const std::size_t stretch = std::max<std::size_t>(1, (n + points - 1) / points);
    for (std::size_t at = 0; at < n; at += stretch) {
        std::size_t best = at;
        // The last stretch may be shorter, so the end is held to n. The strict comparison keeps
        // the first of equal bins.
        for (std::size_t k = at; k < std::min(n, at + stretch); ++k)
            if (bins[k] > bins[best]) best = k;
        // The frequency is that of the largest bin, not of the stretch's start, so the points are
        // not evenly spaced but peaks stand where they were measured.
        freq.push_back(double(best) * binHz);
        // JSON has no infinities and dump would print null, which leaves a gap in the curve. A bin
        // with no power, whose logarithm is minus infinity, is therefore drawn at a very low
        // finite level.
        dbfs.push_back(std::isfinite(bins[best]) ? bins[best] : -400.0);
    }
    // Markers read the full spectrum, not the thinned points. A bin number past the end, as with
    // an empty spectrum, gives 0.0 instead of a read outside the vector.
    const auto level = [&](std::size_t bin) { return bin < n ? bins[bin] : 0.0; };
    json markers = json::array();
    markers.push_back({{"label", "F"},
                       {"kind", "fundamental"},
                       {"frequency_hz", double(r.fundamentalBin) * binHz},
                       {"dbfs", level(r.fundamentalBin)}});
    for (const auto &h : r.harmonics) {
        if (!h.counted) continue;
        markers.push_back({{"label", harmonicLabel(h.order)},
                           {"kind", "harmonic"},
                           {"frequency_hz", double(h.bin) * binHz},
                           {"dbfs", level(h.bin)}});
    }
    // Order 0 means the worst spur is no harmonic and needs a marker of its own. Otherwise its
    // harmonic's marker is changed in place, "H3" becoming "H3 (worst spur)", so one bin does not
    // get two markers.
    if (r.worstSpur.harmonicOrder == 0)
        markers.push_back({{"label", "spur"},
                           {"kind", "spur"},
                           {"frequency_hz", double(r.worstSpur.bin) * binHz},
                           {"dbfs", level(r.worstSpur.bin)}});
    else
        for (auto &m : markers)
            if (m["label"] == harmonicLabel(r.worstSpur.harmonicOrder)) {
                std::string label = m["label"].get<std::string>();
                label.append(" (worst spur)");
                m["label"] = label;
                m["kind"] = "spur";
            }
    // "bins" is the count before thinning, so it can be larger than the length of "frequency_hz"
    // and "dbfs", which match each other entry for entry.
    return {{"bins", n}, {"bin_hz", binHz}, {"frequency_hz", std::move(freq)},
            {"dbfs", std::move(dbfs)}, {"markers", std::move(markers)}};
}

// ---- the bench ---------------------------------------------------------------------

json converter(std::uint8_t deviceType) {
    const ConverterDescription d = describeConverter(deviceType);
    return {{"resolution_bits", d.resolutionBits}, {"channels", d.channels}, {"description", d.text}};
}

// Reports what the session already holds; the search must have been run before, as this reads its
// stored status.
json search(const Session &boards) {
    const Status status = boards.searchStatus();
    // JSON has no pointer type, so the handle goes out as an integer. It is good for showing or
    // comparing, not for use in another process.
    const auto fifo = reinterpret_cast<std::uintptr_t>(boards.fifoHandle());
    json j = result(status == OMRA_OK, status);
    // The meaning is looked up by status and step name together, hence the name of the search
    // call.
    j["meaning"] = statusMeaning(status, "omraSearchBoard");
    j["capture_board"] = {{"found", boards.hasCaptureBoard()},
                          {"ready", boards.captureBoardReady()},
                          {"fpga_handle", boards.fpgaHandle()},
                          {"fifo_handle", static_cast<unsigned long long>(fifo)}};
    j["adc_module"] = {{"found", boards.hasConverter()},
                       {"converter_handle", boards.converterHandle()}};
    j["device_type"] = boards.deviceType();
    j["converter"] = converter(boards.deviceType());
    return j;
}

namespace {

json channel(const std::vector<std::uint16_t> &codes) {
    const operations::ChannelSummary s = operations::summarize(codes);
    json j = {{"first", s.first}};
    // The minimum and maximum are optional: without a value the member is left out rather than
    // written as null, so readers must check for the key.
    if (s.min) j["min"] = *s.min;
    if (s.max) j["max"] = *s.max;
    return j;
}

}  // namespace

// The answer has two shapes, chosen by `outputs`. Code that reads "ch0" or "ch1" from the second
// must look at "channels" first.
json capture(const CaptureSettings &settings, const Capture &c, const CaptureOutputs *outputs) {
    json j = result();
    j["samples"] = settings.samples;
    j["port"] = settings.port;
    j["lvds_mode"] = settings.lvdsMode;
    j["reverse_bits"] = settings.reverseBits;
    j["device_type"] = c.deviceType;
    // The width the capture converted by on its port.
    j["resolution_bits"] = c.format.width;
    // With nothing written out, both channels are summarised and the members about files do not
    // appear.
    if (!outputs) {
        j["ch0"] = channel(c.ch0);
        j["ch1"] = channel(c.ch1);
        return j;
    }
    j["format"] = outputs->format;
    j["channels"] = outputs->channels;
    j["files"] = outputs->files;
    // The key is built from the channel number, 1 giving "ch1". Any number other than 0 takes the
    // codes of ch1, so the list should hold just 0 and 1.
    for (int ch : outputs->channels) j["ch" + std::to_string(ch)] = channel(ch == 0 ? c.ch0 : c.ch1);
    j["trace"] = outputs->trace;
    return j;
}

json boardInfo(const operations::BoardInfo &i) {
    json j = result();
    // The flags and register 15 go out as hexadecimal text, unlike the fields beside them, so a
    // reader must not expect a number.
    j["status_flags"] = hex(i.statusFlags);
    j["setup_field"] = i.setupField;
    j["clock_field"] = i.clockField;
    j["clock_flag"] = i.clockFlag;
    j["register14_field"] = i.register14Field;
    j["register15"] = hex(i.register15);
    j["library_version"] = i.libraryVersion;
    j["identity_text"] = i.identityText;
    return j;
}

// "ok" is true even when both flags are false; the flags alone tell what was closed.
json closed(bool captureBoard, bool converter) {
    json j = result();
    j["closed_capture_board"] = captureBoard;
    j["closed_converter"] = converter;
    return j;
}

json registers(const operations::Registers &r) {
    json list = json::array();
    // `addresses` sets the length; `values` must have at least as many entries, as it is read by
    // the same index.
    for (std::size_t i = 0; i < r.addresses.size(); ++i)
        list.push_back({{"address", r.addresses[i]}, {"value", r.values[i]}});
    json j = result();
    j["registers"] = std::move(list);
    return j;
}

json comparison(const operations::BankComparison &c) {
    json list = json::array();
    // Both banks are read by the index of `addresses` and must be at least as long. "differs" is
    // worked out here for each register, while the total below comes from the comparison as given.
    for (std::size_t i = 0; i < c.addresses.size(); ++i)
        list.push_back({{"address", c.addresses[i]},
                        {"bank1", c.bank1[i]},
                        {"bank2", c.bank2[i]},
                        {"differs", c.bank1[i] != c.bank2[i]}});
    json j = result();
    j["registers"] = std::move(list);
    j["differences"] = c.differences;
    return j;
}

json clockAdded(std::uint32_t rate, const ClockTableLine &line, const std::string &table) {
    json j = result();
    j["rate"] = rate;
    // A two-element array, low end first.
    j["window"] = {line.windowLow, line.windowHigh};
    j["R"] = line.R;
    j["N"] = line.N;
    j["M"] = line.M;
    j["D"] = line.D;
    j["table"] = table;
    j["line"] = line.text;
    return j;
}

json clockProgrammed(std::uint32_t rate, unsigned selector, bool flag,
                     const operations::ClockProgramming &p) {
    json words = json::array();
    // The low four bits of a word are its register number: 0x00400005 is for register 5. The list
    // keeps the order of `words`.
    for (std::uint32_t w : p.words) words.push_back({{"register", w & 0xF}, {"word", hex(w, 8)}});
    json j = result();
    j["rate"] = rate;
    j["selector"] = selector;
    j["flag"] = flag;
    j["words"] = std::move(words);
    // The frequencies are present just for a simulated programming; otherwise the three keys are
    // missing, not zero.
    if (p.simulated) {
        j["output_hz"] = p.outputHz;
        j["vco_hz"] = p.vcoHz;
        j["reference_hz"] = p.referenceHz;
    }
    return j;
}

json flashed(const std::string &image, std::size_t bytes, std::size_t pages, bool verified,
             std::optional<std::size_t> difference) {
    // A difference is what makes the job fail, so callers must pass none when they did not verify.
    json j = result(!difference);
    j["image"] = image;
    j["bytes"] = bytes;
    j["pages"] = pages;
    // Without a verify neither key appears, which keeps "not checked" apart from "checked and
    // equal", where "verified" is true and "first_difference" is null.
    if (verified) {
        j["verified"] = !difference;
        j["first_difference"] = difference ? json(hex(*difference, 6)) : json(nullptr);
    }
    return j;
}

// Extends an answer already built, such as testRun's. An empty path stands for a table that was
// not written.
void addTestTables(json &run, const std::string &csvFile, const std::string &statisticsFile) {
    run["csv_file"] = csvFile.empty() ? json(nullptr) : json(csvFile);
    run["statistics_file"] = statisticsFile.empty() ? json(nullptr) : json(statisticsFile);
}

json flashRead(const std::string &file, std::size_t bytes, std::size_t pages) {
    json j = result();
    j["read"] = file;
    j["bytes"] = bytes;
    j["pages"] = pages;
    return j;
}

json results(const std::string &file, const std::vector<TidyRow> &rows) {
    const auto &names = tidyFigureNames();
    // Made an array at once so that a file without rows gives [] and not null.
    json list = json::array();
    for (const TidyRow &r : rows) {
        json row;
        row["row"] = r.row;
        row["line_header"] = r.lineHeader;
        row["name"] = r.name;
        // Column names and figures are paired by index. A figure that is NaN or infinite becomes
        // null in the value itself, so code that reads the json before dump sees null too.
        for (std::size_t i = 0; i < names.size(); ++i)
            row[std::string(names[i])] = std::isfinite(r.figures[i]) ? json(r.figures[i]) : json(nullptr);
        list.push_back(std::move(row));
    }
    json j = result();
    j["file"] = file;
    j["rows"] = std::move(list);
    return j;
}

json version(const BuildInfo &info) {
    json j = result();
    j["tool"] = info.tool;
    j["library"] = info.library;
    j["analysis_library"] = info.analysisLibrary;
    j["build_platform"] = info.platform;
    j["platforms"] = info.platforms;
    j["plots"] = info.plots;
    j["serve"] = info.serve;
    return j;
}

json recorded(const std::string &store, std::int64_t run, const std::string &uid) {
    return {{"ok", true}, {"store", store}, {"run", run}, {"uid", uid}};
}

json storeFailure(Status status, const std::string &error) {
    return {{"ok", false}, {"status", status}, {"error", error}};
}

json records(const std::string &store, const std::string &key, const std::string &recordsJson) {
    json j = result();
    j["store"] = store;
    // The text is parsed so that it nests as JSON instead of appearing as a quoted string;
    // malformed text makes parse throw. `key` must not be "ok", "status" or "store", or it would
    // replace that member.
    j[key] = json::parse(recordsJson);
    return j;
}

}  // namespace omra::report

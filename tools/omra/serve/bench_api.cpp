// The bench page's JSON API: each call checks its request's fields, holds
// the bench, runs the operation the tool runs too and answers with the
// report module's shape; tests and flash programming run as jobs.
#include "bench_api.hpp"
#include "runs_api.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "omra/analysis.hpp"
#include "omra/bench.hpp"
#include "omra/files.hpp"
#include "omra/measurement.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"
#include "omra/status.hpp"
#include "linearity_curves.hpp"
#include "sim_converter_fields.hpp"

// The tool's report module (and bench operations), which the page shares.
#include <operations.hpp>
#include <report.hpp>

namespace omra::serve {

namespace {

// The highest address registerAddress accepts and the default end of compareRegisters' range. The
// error text in registerAddress spells the same bound out, so the two must change together.
constexpr std::uint16_t lastRegister = 0x143;

// The analysis options a request names, checked before the bench is touched.
analysis::Window windowField(const RequestFields &f, const std::string &otherwise) {
    // The default takes the same path as a name from the request, so a caller must pass one
    // parseWindow knows or be sure the field is there, as testRun does by asking has first.
    const std::string name = f.text("window").value_or(otherwise);
    if (auto w = analysis::parseWindow(name)) return *w;
    throw BadRequest("window: " + unknownWindowText(name));
}

unsigned harmonicsField(const RequestFields &f) {
    return unsigned(f.integer("harmonics", 2, maxHarmonics, 6));
}

analysis::Encoding encodingField(const RequestFields &f) {
    const std::string name = f.text("encoding").value_or("offset");
    if (auto e = parseEncoding(name)) return *e;
    throw BadRequest("encoding: " + unknownEncodingText(name));
}

std::uint16_t registerAddress(const json &value, const std::string &what) {
    // The 16-bit limit comes first so that the casts below keep the number: 0x10010 would
    // otherwise turn into register 0x010.
    const auto a = wholeNumber(value, what, 0, 0xFFFF);
    // An address counts as a register only when the list of readable registers from it upwards
    // starts with the address itself. One in a gap gives a list that starts elsewhere, and one
    // above lastRegister, such as 0x144, gets an empty list; both are refused.
    const auto readable = a <= lastRegister ? readableRegisters(std::uint16_t(a), lastRegister)
                                            : std::vector<std::uint16_t>{};
    if (readable.empty() || readable.front() != a)
        throw BadRequest(what + ": " + hex(std::uint64_t(a), 3) +
                         " is not one of the converter's registers (0x000..0x143)");
    return std::uint16_t(a);
}

}  // namespace

BenchBusy::BenchBusy(json running)
    : std::runtime_error("the bench is busy"), running(std::move(running)) {}

BenchApi::BenchApi(WorkFolder folder, std::string platformName)
    : folder_(std::move(folder)), platformName_(std::move(platformName)) {}

// Returns a hold the caller must keep in a local for as long as it uses the bench; its destructor
// frees the bench, also when the call throws. The running job is asked for after the refusal,
// under a new lock, so it may be null by then.
BenchJobs::Hold BenchApi::holdBench(const std::string &kind, json detail) {
    auto h = jobs_.hold(kind, std::move(detail));
    if (!h) throw BenchBusy(jobs_.running());
    return h;
}

// Takes no hold, so the page can ask for it while a job runs. On a free bench running is null,
// while job still shows the last worker job, if there was one.
json BenchApi::state() {
    return {{"ok", true},
            {"platform", platformName_},
            {"simulated", boundSimulatedBench() != nullptr},
            {"working_folder", folder_.root().string()},
            {"running", jobs_.running()},
            {"job", jobs_.latest()}};
}

json BenchApi::search(const json &body) {
    // f is not read again: constructing it is what checks the body, here against an empty list of
    // fields.
    RequestFields f(body, {});
    // Declared before the session, so it is destroyed after it: the bench stays held until the
    // session is gone, on an exception too. The other calls that open a session under a hold keep
    // this order.
    auto hold = holdBench("search");
    Session boards(SearchPolicy::partial);
    json j = report::search(boards);
    boards.close();
    return j;
}

json BenchApi::info(const json &body) {
    RequestFields f(body, {});
    auto hold = holdBench("info");
    Session boards(SearchPolicy::partial);
    const operations::BoardInfo i = operations::readBoardInfo(boards);
    boards.close();
    return report::boardInfo(i);
}

json BenchApi::close(const json &body) {
    RequestFields f(body, {});
    auto hold = holdBench("close");
    Session boards(SearchPolicy::partial);
    // Read while the session is still open, since the answer tells which boards were there to
    // close.
    const bool capture = boards.hasCaptureBoard(), converter = boards.hasConverter();
    boards.close();
    return report::closed(capture, converter);
}

json BenchApi::readAllRegisters(const json &body) {
    RequestFields f(body, {});
    auto hold = holdBench("registers read-all");
    Session boards(SearchPolicy::partial);
    const operations::Registers r = operations::readAllRegisters(boards);
    boards.close();
    return report::registers(r);
}

json BenchApi::readRegisters(const json &body) {
    RequestFields f(body, {"addresses"});
    const json &list = f.array("addresses");
    // The whole list is checked before the bench is held, so one bad address refuses the request
    // before any register is read. The error names the entry, such as addresses[2] for the third.
    std::vector<std::uint16_t> addresses;
    for (std::size_t i = 0; i < list.size(); ++i)
        addresses.push_back(registerAddress(list[i], "addresses[" + std::to_string(i) + "]"));
    auto hold = holdBench("registers read");
    Session boards(SearchPolicy::partial);
    const operations::Registers r = operations::readRegisters(boards, addresses);
    boards.close();
    return report::registers(r);
}

json BenchApi::writeRegisters(const json &body) {
    RequestFields f(body, {"registers"});
    const json &list = f.array("registers");
    // Parallel lists: values[i] belongs to addresses[i], in the request's order. They are filled
    // completely before the hold, so a bad entry anywhere means no register is written.
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = "registers[" + std::to_string(i) + "]";
        RequestFields entry(list[i], {"address", "value"});
        if (!entry.has("address") || !entry.has("value"))
            throw BadRequest(at + ": expected {\"address\":..,\"value\":..}");
        addresses.push_back(registerAddress(entry.raw("address"), at + ".address"));
        // Limited to one byte before the cast, which would turn 256 into 0.
        values.push_back(std::uint8_t(wholeNumber(entry.raw("value"), at + ".value", 0, 0xFF)));
    }
    auto hold = holdBench("registers write");
    Session boards(SearchPolicy::partial);
    const operations::Registers r = operations::writeRegisters(boards, addresses, values);
    boards.close();
    return report::registers(r);
}

json BenchApi::compareRegisters(const json &body) {
    RequestFields f(body, {"first", "last"});
    // The ends are held to 16 bits here, not to the converter's registers. A request with only
    // first, at 0x200, is refused, as last then defaults to 0x143; equal ends pass.
    const auto first = std::uint16_t(f.integer("first", 0, 0xFFFF, 0));
    const auto last = std::uint16_t(f.integer("last", 0, 0xFFFF, lastRegister));
    if (first > last) throw BadRequest("first: above last");
    auto hold = holdBench("registers compare");
    Session boards(SearchPolicy::partial);
    const operations::BankComparison c = operations::compareBanks(boards, first, last);
    boards.close();
    return report::comparison(c);
}

BenchApi::Capture BenchApi::runCapture(const RequestFields &f, bool held) {
    // Works in a fixed order: check the fields, hold the bench, set up the simulated bench, open
    // the session, capture. A bad field thus fails with nothing touched; just the channel check
    // has to wait for the device type. A hold taken here ends on return, so the caller analyses
    // with the bench free.
    Capture c;
    const auto samples = std::uint32_t(f.integer("samples", 1, maxCaptureSamples, 16384));
    CaptureSettings settings;
    settings.samples = samples;
    settings.port = std::uint8_t(f.integer("port", 0, 1, 0));
    settings.lvdsMode = std::uint8_t(f.integer("lvds_mode", 0, 2, 0));
    settings.reverseBits = f.flag("reverse_bits");
    // Without the field settings.deviceType keeps its default, and captureDeviceType below tells
    // which type applies.
    if (auto t = f.integer("device_type", 0, 58)) settings.deviceType = std::uint8_t(*t);
    c.channel = unsigned(f.integer("channel", 0, 1, 0));
    // Collected now and applied under the hold, since another job may be using the simulated
    // bench. Each stays empty when not named, so a signal with just a level leaves the frequency
    // as it is.
    std::optional<double> signalHz, signalLevel;
    SimulatedBench *sim = boundSimulatedBench();
    if (f.has("signal")) {
        if (!sim) throw BadRequest("signal: only a simulated bench takes a signal");
        RequestFields signal(f.raw("signal"), {"frequency_hz", "level"});
        signalHz = signal.real("frequency_hz", 1e-3, 1e12);
        signalLevel = signal.real("level", 0.0, 2.0);
    }
    std::optional<SimulatedConverter> converter;
    if (f.has("converter")) {
        if (!sim) throw BadRequest("converter: only a simulated bench takes a converter");
        converter = simulatedConverterField(f.raw("converter"));
    }
    // Stays empty when the caller holds the bench already; asking again would be refused as busy,
    // because the live run's own capture is what runs. An empty hold frees nothing when destroyed.
    BenchJobs::Hold hold;
    if (!held) hold = holdBench("capture", {{"samples", samples}});
    if (sim) {
        if (signalHz) sim->setSignalFrequency(*signalHz);
        if (signalLevel) sim->setSignalLevel(*signalLevel);
        if (converter) sim->setConverter(*converter);
    }
    Session boards(SearchPolicy::partial);
    boards.requireCaptureBoard();
    // The type and port decide how many outputs are filled, so they are settled first and a
    // channel that would stay empty is refused without capturing.
    const std::uint8_t deviceType = boards.captureDeviceType(settings);
    const SampleFormat format = sampleFormat(deviceType, settings.port);
    // Channel 0 passes even when the format gives 0 outputs, as that is counted as 1. Channel 1
    // needs 2 outputs: with one, 1 >= 1 refuses it.
    if (c.channel >= std::max(1u, format.outputs))
        throw BadRequest("channel: device type " + std::to_string(deviceType) + " on port " +
                         std::to_string(settings.port) + " fills channel 0 only");
    c.capture = boards.capture(settings);
    boards.close();
    // Read while the bench is still held, so it is the rate that belongs to this capture and not
    // one a later job sets. On hardware it stays 0.
    if (sim) c.simRateHz = sim->sampleRateHz();
    c.summary = report::capture(settings, c.capture);
    c.summary["channel"] = c.channel;
    return c;
}

const std::initializer_list<const char *> &BenchApi::captureFields() {
    // The list's array lives as long as the static list itself, so the returned reference may be
    // kept. A field that runCapture or spectrumRequest starts to read has to be added here, and
    // for runCapture to linearity's own list as well.
    static const std::initializer_list<const char *> fields = {
        "samples", "port",     "lvds_mode", "reverse_bits", "device_type",  "channel", "signal",
        "fs_hz",   "fin_hz",   "window",    "harmonics",    "encoding",     "leakage_bins",
        "dc_bins", "converter"};
    return fields;
}

analysis::SpectrumOptions spectrumRequest(const RequestFields &f) {
    analysis::SpectrumOptions options;
    const auto fsGiven = f.real("fs_hz", 1.0, 1e12);
    if (!fsGiven && !boundSimulatedBench())
        throw BadRequest("fs_hz: missing (the sampling rate the clock is programmed to, in Hz)");
    // 0 marks a rate still to come from the simulated clock, which optionsFor fills in after the
    // capture. It cannot be mistaken for a request's rate, as those start at 1 Hz.
    options.fsHz = fsGiven.value_or(0.0);
    options.finHz = f.real("fin_hz", 1e-6, 1e12);
    options.window = windowField(f, "blackman-harris-4");
    options.harmonics = harmonicsField(f);
    options.encoding = encodingField(f);
    // Only a named count replaces the option's default; 0 is a valid count and not the same as
    // leaving the field out.
    if (auto n = f.integer("leakage_bins", 0, 1000)) options.leakageBins = unsigned(*n);
    if (auto n = f.integer("dc_bins", 0, 1000)) options.dcBins = unsigned(*n);
    return options;
}

json BenchApi::capture(const json &body) {
    RequestFields f(body, captureFields());
    // The analysis options are checked before the bench is touched.
    const analysis::SpectrumOptions options = spectrumRequest(f);
    // runCapture has freed the bench by the time it returns, so the analysis keeps no other job
    // waiting.
    return analysedCapture(runCapture(f), options);
}

analysis::SpectrumOptions BenchApi::optionsFor(const Capture &c, analysis::SpectrumOptions options) {
    // On the simulated bench its own clock, as it stood for the capture.
    if (!(options.fsHz > 0)) options.fsHz = c.simRateHz;
    // Reached with 0 when neither the request nor the simulated bench gave a rate. Written as "not
    // greater than 0" so that NaN is refused too.
    if (!(options.fsHz > 0)) throw BadRequest("fs_hz: missing (the simulated clock gives none)");
    // The capture's own width counts where the format has one: 14 gives 14 bits, and 0 falls back
    // to maxResolutionBits.
    options.resolutionBits = c.capture.format.width ? c.capture.format.width : maxResolutionBits;
    return options;
}

json BenchApi::analysedCapture(Capture c, analysis::SpectrumOptions options,
                               const analysis::SpectrumResult *given) {
    // Harmless if the caller completed the options already for its own result: a rate above 0 is
    // kept and the width comes from the same capture.
    options = optionsFor(c, options);
    // Refers into c.capture, which stays intact below because only c.summary is moved from.
    const auto &codes = c.channel == 0 ? c.capture.ch0 : c.capture.ch1;
    json j = std::move(c.summary);
    j["fs_hz"] = options.fsHz;
    try {
        const auto result = given ? *given : analysis::analyze(analysis::toCodes(codes), options);
        j["analysis"] = report::metrics(result);
        latest_.keep(c.capture, c.channel, options.fsHz, &result, j["analysis"]);
        j["spectrum"] = report::spectrum(result, 2048);
        // The first periods of the signal, enough to see its shape.
        const double periods = 8;
        // With Fs at 1 MHz, a 10 kHz signal gives 8 * 100 = 800 samples; 100 kHz gives 80, raised
        // to 128 below, and 1 kHz gives 8000, cut to 2000. Without a signal frequency it is 512.
        std::size_t n = result.finHz > 0 ? std::size_t(std::ceil(periods * options.fsHz / result.finHz))
                                         : std::size_t(512);
        // Both bounds shrink with a short capture, so the slice cannot run past the end: 50
        // samples make both 50. The lower bound thus stays at or below the upper, which std::clamp
        // requires.
        n = std::clamp<std::size_t>(n, std::min<std::size_t>(128, codes.size()),
                                    std::min<std::size_t>(2000, codes.size()));
        json time = {{"fs_hz", options.fsHz},
                     {"ch0", std::vector<std::uint16_t>(c.capture.ch0.begin(),
                                                        c.capture.ch0.begin() + std::ptrdiff_t(n))}};
        // n is bounded by the analysed channel alone, so cutting both relies on the two channels
        // holding equally many samples.
        if (c.capture.format.outputs == 2)
            time["ch1"] = std::vector<std::uint16_t>(c.capture.ch1.begin(),
                                                     c.capture.ch1.begin() + std::ptrdiff_t(n));
        j["time"] = std::move(time);
    } catch (const analysis::AnalysisError &e) {
        // A capture that cannot be analysed is still an answer: the failure takes the place of the
        // metrics, and the samples are kept for download without a result.
        j["analysis"] = report::analysisFailure(e);
        latest_.keep(c.capture, c.channel, options.fsHz, nullptr, j["analysis"]);
    }
    return j;
}

json BenchApi::linearity(const json &body) {
    RequestFields f(body, {"samples", "port", "lvds_mode", "reverse_bits", "device_type",
                           "channel", "signal", "converter", "resolution_bits", "encoding"});
    const auto bits = f.integer("resolution_bits", 1, 24);
    const analysis::Encoding encoding = encodingField(f);
    // Unlike capture, this call leaves latest_ alone, so the page's downloads keep the capture
    // that was analysed there last.
    Capture c = runCapture(f);
    const unsigned width = c.capture.format.width;
    // The request's bits win over the format's: 12 asked of a width of 16 gives 12. With none
    // asked the width counts, and a width of 0 gives maxResolutionBits.
    const unsigned resolution = bits ? unsigned(*bits) : (width ? width : maxResolutionBits);
    const auto &codes = c.channel == 0 ? c.capture.ch0 : c.capture.ch1;
    json j = std::move(c.summary);
    try {
        const auto r =
            analysis::linearity(std::span<const std::uint16_t>(codes), resolution, encoding);
        j["linearity"] = report::linearity(r);
        j["linearity"]["curves"] = linearityCurves(r);
    } catch (const analysis::AnalysisError &e) {
        j["linearity"] = report::analysisFailure(e);
    }
    return j;
}

json BenchApi::clockAdd(const json &body) {
    RequestFields f(body, {"rate", "table", "window"});
    if (!f.has("rate")) throw BadRequest("rate: missing");
    // The check above is what allows the dereference. The upper limit is the largest 32-bit
    // number, so the cast loses nothing.
    const auto rate = std::uint32_t(*f.integer("rate", 1, 0xFFFFFFFF));
    const std::string tableName = f.requiredText("table");
    // The resolved path goes to the operation, while the answer names the table as the request
    // did.
    const auto table = folder_.resolve(tableName, "table");
    const std::string window = f.text("window").value_or("low");
    if (window != "low" && window != "high") throw BadRequest("window: must be low or high");
    const std::uint8_t selector = window == "high" ? 1 : 0;
    // No session is opened here, but the hold keeps a clock set from using the table while this
    // call works on it.
    auto hold = holdBench("clock add", {{"rate", rate}});
    return report::clockAdded(rate, operations::addClockRate(rate, selector, table.string()),
                              tableName);
}

json BenchApi::clockSet(const json &body) {
    RequestFields f(body, {"rate", "table", "selector", "flag"});
    if (!f.has("rate")) throw BadRequest("rate: missing");
    const auto rate = std::uint32_t(*f.integer("rate", 1, 0xFFFFFFFF));
    const std::string tableName = f.requiredText("table");
    const auto table = folder_.resolve(tableName, "table");
    // Takes a whole byte, where clockAdd offers just low (0) and high (1).
    const auto selector = std::uint8_t(f.integer("selector", 0, 255, 0));
    const bool flag = f.flag("flag");
    auto hold = holdBench("clock set", {{"rate", rate}});
    Session boards(SearchPolicy::partial);
    const operations::ClockProgramming p =
        operations::programClock(boards, selector, table.string(), rate, flag);
    boards.close();
    return report::clockProgrammed(rate, selector, flag, p);
}

namespace {

// Programs the image into the flash (and reads it back to compare, when asked).
json flashJob(JobContext &job, const std::filesystem::path &image, const std::string &imageName,
              bool verify) {
    // Runs on the worker thread. The image is loaded before the session opens, so one that fails
    // to load leaves the flash untouched.
    std::vector<std::uint8_t> bytes;
    if (Status s = loadFlashImage(image.string(), bytes))
        throw BenchFailure(s, "omraSetVraxFpgaConfigFlashFile", imageName);
    // Rounds up: one byte more than two pages counts as three.
    const std::size_t pages = (bytes.size() + flashPageBytes - 1) / flashPageBytes;
    job.progress(0, double(pages), "pages", "erasing");
    Session boards(SearchPolicy::partial);
    // A board whose FPGA holds no configuration does not report ready;
    // that is when its flash most needs programming.
    boards.requireCaptureBoard(false);
    // Shared by programming and read-back; returning false asks them to stop, which is how a
    // cancel gets through. The variable does not hide the report namespace in report::flashed, as
    // the lookup of a name before :: passes over variables.
    const auto report = [&job](FlashPhase phase, std::size_t done, std::size_t total) {
        const char *name = phase == FlashPhase::erasing       ? "erasing"
                           : phase == FlashPhase::programming ? "programming"
                                                              : "verifying";
        job.progress(double(done), double(total), phase == FlashPhase::erasing ? "" : "pages",
                     name);
        return !job.cancelRequested();
    };
    // Built ahead so that a cancelled programming or read-back has a full answer to amend; a
    // finished read-back replaces it below.
    json result = report::flashed(imageName, bytes.size(), pages, false, std::nullopt);
    Status status = programFlash(boards.fpgaHandle(), bytes, report);
    if (status == OMRA_ERR_CANCELLED) {
        result["ok"] = false;
        result["status"] = status;
        // BenchJobs looks at cancelled before ok, so the job ends as cancelled and not as failed.
        result["cancelled"] = true;
        result["error"] = "cancelled: the flash is partly written";
        return result;
    }
    if (status != OMRA_OK) throw BenchFailure(status, "omraSetVraxFpgaConfigFlashFile", imageName);
    if (verify) {
        std::vector<std::uint8_t> back;
        status = readFlash(boards.fpgaHandle(), 0, bytes.size(), back, report);
        // Programming has succeeded by now, so unlike above ok is left alone; verified is null
        // because the comparison was not made.
        if (status == OMRA_ERR_CANCELLED) {
            result["cancelled"] = true;
            result["verified"] = nullptr;
            return result;
        }
        if (status != OMRA_OK) throw BenchFailure(status, "flash read-back", imageName);
        const auto difference = operations::firstDifference(bytes, back);
        result = report::flashed(imageName, bytes.size(), pages, true, difference);
        if (difference) result["error"] = "verify: the flash differs from the image";
    }
    boards.close();
    return result;
}

}  // namespace

json BenchApi::flash(const json &body) {
    RequestFields f(body, {"image", "verify", "confirm"});
    const std::string imageName = f.requiredText("image");
    const bool verify = f.flag("verify");
    const auto image = folder_.resolve(imageName, "image");
    // Asked for before the job starts, so a request without it leaves the flash as it is.
    if (!f.flag("confirm"))
        throw BadRequest(
            "confirm: programming erases the whole configuration flash; send \"confirm\": true");
    if (!std::filesystem::is_regular_file(image))
        throw BadRequest("image '" + imageName + "' is no file in the working folder");
    // The lambda copies the path, the name and the flag because the job goes on after this call
    // has returned.
    auto started = jobs_.start("flash", {{"image", imageName}}, [image, imageName, verify](JobContext &job) {
        // Caught here to answer in report::failure's shape; the worker's own handler would keep
        // just the message.
        try {
            return flashJob(job, image, imageName, verify);
        } catch (const BenchFailure &e) {
            return report::failure(e);
        }
    });
    if (!started) throw BenchBusy(jobs_.running());
    return {{"ok", true}, {"job", *started}};
}


json BenchApi::testRun(const json &body) {
    RequestFields f(body, {"settings", "results", "window", "harmonics", "port", "lvds_mode",
                           "reverse_bits", "device_type"});
    const std::string settingsName = f.requiredText("settings");
    const auto settingsPath = folder_.resolve(settingsName, "settings");
    const std::string resultsName = f.text("results").value_or("");
    measurement::TestOptions options;
    // The results file is optional: without a name no path is set, and the report gives null for
    // it.
    if (!resultsName.empty()) options.resultsPath = folder_.resolve(resultsName, "results").string();
    if (f.has("window")) options.window = windowField(f, "");
    options.harmonics = harmonicsField(f);
    options.port = std::uint8_t(f.integer("port", 0, 1, 0));
    options.lvdsMode = std::uint8_t(f.integer("lvds_mode", 0, 2, 0));
    options.reverseBits = f.flag("reverse_bits");
    if (auto t = f.integer("device_type", 0, 58)) options.deviceType = std::uint8_t(*t);
    if (!std::filesystem::is_regular_file(settingsPath))
        throw BadRequest("settings '" + settingsName + "' is no file in the working folder");
    // Planned here and not in the job, so that faulty settings answer as a bad request at once and
    // no job is started for them.
    measurement::TestPlan plan;
    try {
        plan = measurement::planTest(measurement::readTestSettings(settingsPath.string()), options);
    } catch (const measurement::MeasurementError &e) {
        throw BadRequest("settings '" + settingsName + "': " + e.what());
    }
    // The samples a test keeps go into the working folder too.
    if (plan.storeSamples)
        plan.storeFolder = folder_.resolve(plan.storeFolder, "the settings' File path",
                                           WorkFolder::Kind::folder).string();

    // The run is recorded beside the page's other files.
    auto records = std::make_shared<RunsApi>(recordsLocation(folder_));
    auto started = jobs_.start(
        "test", {{"settings", settingsName}, {"results", resultsName}},
        [plan, options, settingsName, resultsName, records, settingsPath, platform = platformName_,
         spectra = &testSpectra_](JobContext &job) -> json {
            // Taken on the worker as the run begins and handed over when the finished run is
            // recorded.
            const std::string startedAt = RunsApi::now();
            job.progress(0, plan.trials, "trials", "capturing");
            // On a simulated bench the test sets the generator and clock itself.
            measurement::TestCallbacks callbacks;
            // Both callbacks hold job by reference; it outlives callbacks, a local of this lambda.
            callbacks.afterTrial = [&job](const measurement::TrialProgress &t) {
                job.progress(t.trial, t.trials, "trials", "capturing");
            };
            callbacks.stopRequested = [&job] { return job.cancelRequested(); };
            measurement::TestRun run;
            try {
                // A session error becomes the job's result here, so no spectra are kept and
                // nothing is recorded for that run. Other exceptions reach the worker's handler.
                run = measurement::runTest(plan, options, callbacks);
            } catch (const SessionError &e) {
                return report::failure(e);
            }
            spectra->keep(run);
            json report = report::testRun(run, settingsName,
                                          resultsName.empty() ? json(nullptr) : json(resultsName));
            report["record"] = records->recordTest(run, settingsPath.string(), platform, startedAt);
            return report;
        });
    if (!started) throw BenchBusy(jobs_.running());
    return {{"ok", true}, {"job", *started}};
}

json BenchApi::job() { return {{"ok", true}, {"job", jobs_.latest()}}; }

// Answers at once: cancelled tells whether something was asked to stop, not that it has ended,
// which job shows later.
json BenchApi::cancel() { return {{"ok", true}, {"cancelled", jobs_.cancel()}}; }

namespace {

// Columns and rows line up by position: column 0 is the line header, column 1, the first of the
// file's names, holds the row's name, and the fields follow.
struct ResultsTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The results file through the library's reader, as the page shows it: a
// "Line header" column, then the file's columns with their units.
ResultsTable readResults(const std::filesystem::path &file, const std::string &name) {
    ResultsFile f;
    try {
        f = readResultsFile(file.string());
    } catch (const FileError &e) {
        // Both texts blame the request; the status merely picks between a file of another format
        // and one that cannot be read.
        throw BadRequest(e.status() == OMRA_ERR_SAMPLE_FILE ? "file '" + name + "' is no results file"
                                                             : "file '" + name + "' cannot be read");
    }
    ResultsTable t;
    t.columns.push_back("Line header");
    for (std::size_t i = 0; i < f.names.size(); ++i) {
        // There may be fewer units than names; the rest get none. SNR with the unit dB becomes
        // "SNR dB", and with "-" it stays "SNR".
        const std::string unit = i < f.units.size() ? f.units[i] : "";
        t.columns.push_back(unit.empty() || unit == "-" ? f.names[i] : f.names[i] + " " + unit);
    }
    for (const ResultsRow &r : f.rows) {
        std::vector<std::string> fields{r.lineHeader, r.name};
        fields.insert(fields.end(), r.fields.begin(), r.fields.end());
        t.rows.push_back(std::move(fields));
    }
    return t;
}

std::string csvField(const std::string &s) {
    // Quotes a field only when a comma, a quote or a line feed would break the row, and doubles
    // the quotes inside: 3" probe becomes "3"" probe".
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

json BenchApi::results(const std::string &file) {
    const auto path = folder_.resolve(file, "file");
    // A file that does not exist yet is an empty table and no error; resultsCsv has no such case
    // and leaves it to readResults.
    if (!std::filesystem::exists(path)) return {{"ok", true}, {"file", file}, {"columns", json::array()}, {"rows", json::array()}};
    const auto t = readResults(path, file);
    return {{"ok", true}, {"file", file}, {"columns", t.columns}, {"rows", t.rows}};
}

std::string BenchApi::resultsCsv(const std::string &file) {
    const auto path = folder_.resolve(file, "file");
    const auto t = readResults(path, file);
    std::ostringstream out;
    // Puts a comma before each field but the first and ends the row with CR LF, the usual line end
    // of CSV.
    auto row = [&](const std::vector<std::string> &fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << csvField(fields[i]);
        out << "\r\n";
    };
    row(t.columns);
    for (const auto &r : t.rows) row(r);
    return out.str();
}

}  // namespace omra::serve

// A converter test from its settings: the plan, the captures, the rows.
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "omra/bench.hpp"
#include "omra/measurement.hpp"
#include "omra/platform.hpp"
#include "omra/session.hpp"
#include "omra/simulated_bench.hpp"

#include "bench_identity.hpp"

namespace omra::measurement {

namespace {

// Turns test settings into a checked plan and the plan into result rows. planTest works on values
// alone and stops at the first bad setting; runTest then opens the session, checks what the
// converter can deliver, and captures and analyses trial by trial, keeping each row in memory and
// appending it to the results file if one is named. runTestFile chains both for a settings file.
// The plan holds the frequencies as set and as used, which may differ for a coherent test. Session
// and analysis failures leave as MeasurementError.
[[noreturn]] void badSetting(const std::string &what) {
    throw MeasurementError(OMRA_ERR_TEST_SETTINGS, "planTest", "test settings: " + what);
}

std::string number(std::int32_t v) { return std::to_string(v); }

// The session's failures as the workflow's.
MeasurementError measurementError(const SessionError &e, const std::string &what) {
    // An empty `what` keeps the session's own message.
    return MeasurementError(e.status(), e.step(), what.empty() ? std::string(e.what()) : what);
}

// Wraps the opening so that its failure is translated here and runTest can hold the session as a
// plain local.
Session openSession() {
    try {
        return Session(SearchPolicy::strict);
    } catch (const SessionError &e) {
        throw measurementError(e, {});
    }
}

std::string fileStem(const TestPlan &plan, unsigned trial) {
    const std::string device = plan.deviceName.empty() ? "capture" : plan.deviceName;
    return device + "_trial" + std::to_string(trial);
}

}  // namespace

TestPlan planTest(const TestSettings &settings, const TestOptions &options) {
    const StoreSettings &v = settings.values;
    TestPlan p;
    p.deviceName = settings.deviceName;
    // Tested for less than 1 before the cast, because a negative value would turn into a huge
    // unsigned one. The sample count below is checked in the same order.
    if (v.Resolution < 1 || unsigned(v.Resolution) > maxResolutionBits)
        badSetting("Resolution " + number(v.Resolution) + " is not 1.." +
                   std::to_string(maxResolutionBits) + " bits");
    p.resolutionBits = unsigned(v.Resolution);
    // Fs and Fin are read as unsigned 32-bit values: up to 4294967295 Hz.
    const double fs = double(std::uint32_t(v.Fs)), fin = double(std::uint32_t(v.Fin));
    // After the unsigned conversion only 0 can fail: a stored -1 means 4294967295 Hz.
    if (fs <= 0) badSetting("Fs is 0 Hz");
    if (fin <= 0) badSetting("Fin is 0 Hz");
    p.nominalFsHz = p.fsHz = fs;
    p.nominalFinHz = p.finHz = fin;
    if (v.NumberOfSamples < 4 || std::uint32_t(v.NumberOfSamples) > maxCaptureSamples)
        badSetting("Number of samples " + number(v.NumberOfSamples) + " is not 4.." +
                   std::to_string(maxCaptureSamples));
    p.samples = std::uint32_t(v.NumberOfSamples);
    switch (v.DataStream) {
    case 0: p.channels = {0}; break;
    case 1: p.channels = {1}; break;
    case 2: p.channels = {0, 1}; break;
    default: badSetting("Data stream " + number(v.DataStream) + " is not 0 (channel 0), 1 (channel 1) or 2 (both)");
    }
    switch (v.DataEncoding) {
    case 0: p.encoding = analysis::Encoding::OffsetBinary; break;
    case 1: p.encoding = analysis::Encoding::TwosComplement; break;
    default: badSetting("Data encoding " + number(v.DataEncoding) + " is not 0 (offset binary) or 1 (two's complement)");
    }
    if (v.Coherency != 0 && v.Coherency != 1)
        badSetting("Coherency " + number(v.Coherency) + " is not 0 or 1");
    if (v.FixedParameter != 0 && v.FixedParameter != 1)
        badSetting("Fixed parameter " + number(v.FixedParameter) + " is not 0 (Fs) or 1 (Fin)");
    if (v.EnableFftAveraging != 0 && v.EnableFftAveraging != 1)
        badSetting("Enable FFT averaging " + number(v.EnableFftAveraging) + " is not 0 or 1");
    if (v.NumberOfTrials < 1) badSetting("Number of trials " + number(v.NumberOfTrials) + " is not 1 or more");
    if (v.StoreToFile != 0 && v.StoreToFile != 1)
        badSetting("Store to file " + number(v.StoreToFile) + " is not 0 or 1");
    p.trials = unsigned(v.NumberOfTrials);
    p.averaged = v.EnableFftAveraging == 1;
    p.storeSamples = v.StoreToFile == 1;
    // The restore export reads a File path of more than 49 characters, or one
    // with blanks, as nothing: never let that put the samples somewhere else.
    if (p.storeSamples && settings.filePath.empty())
        badSetting("Store to file is 1 but File path is empty (a path reads back only up to its first "
                   "blank, and only when it has at most 49 characters)");
    // The sample files are named from Device inside File path: a Device
    // that is itself a path would put them anywhere.
    if (p.storeSamples && settings.deviceName.find_first_of("/\\") != std::string::npos)
        badSetting("Device '" + settings.deviceName +
                   "' names the sample files, so it must be a name, not a path");
    p.storeFolder = settings.filePath;
    p.lineHeader = settings.lineHeader;
    p.harmonics = options.harmonics;
    p.leakageBins = options.leakageBins;
    p.dcBins = options.dcBins;

    p.coherent = v.Coherency == 1;
    if (p.coherent) {
        try {
            const auto c = analysis::coherentFrequency(fs, fin, p.samples, p.harmonics);
            p.cycles = c.cycles;
            // With Fs fixed the tone moves to a frequency that fits a whole number of cycles in
            // the capture. With Fin fixed the rate moves: 10 MHz, 1024 samples and 101 cycles give
            // Fs = 10e6 * 1024 / 101, about 101.386 MHz. The nominal values keep what was asked
            // for.
            if (v.FixedParameter == 0) p.finHz = c.finHz;
            else p.fsHz = fin * double(p.samples) / double(c.cycles);
        } catch (const analysis::AnalysisError &e) {
            // Settings no coherent test can run with are refused as settings.
            badSetting("Number of samples " + number(v.NumberOfSamples) + " with Coherency 1: " + e.what());
        }
        // A whole number of cycles has no leakage to suppress, so no window is used.
        p.window = analysis::Window::None;
    } else {
        p.window = options.window.value_or(analysis::windowFor(p.resolutionBits));
    }
    return p;
}

analysis::SpectrumOptions spectrumOptions(const TestPlan &plan) {
    analysis::SpectrumOptions o;
    o.fsHz = plan.fsHz;
    // A coherent test knows its tone's bin; otherwise the largest tone is it.
    if (plan.coherent) o.finHz = plan.finHz;
    o.resolutionBits = plan.resolutionBits;
    o.encoding = plan.encoding;
    o.window = plan.window;
    o.harmonics = plan.harmonics;
    o.leakageBins = plan.leakageBins;
    o.dcBins = plan.dcBins;
    return o;
}

TestRun runTest(const TestPlan &plan, const TestOptions &options, const TestCallbacks &callbacks) {
    TestRun run;
    run.plan = plan;
    run.resultsPath = options.resultsPath;
    const analysis::SpectrumOptions spectrum = spectrumOptions(plan);
    if (plan.storeSamples) {
        std::error_code ec;
        // Made before the session opens, so a folder that cannot be created stops the test before
        // the hardware is used. A folder that already exists is no error.
        std::filesystem::create_directories(plan.storeFolder, ec);
        if (ec)
            throw MeasurementError(ec.value(), "createFolder",
                                   "cannot create the folder " + plan.storeFolder + ": " + ec.message());
    }

    Session boards = openSession();
    CaptureSettings capture;
    capture.samples = plan.samples;
    capture.port = options.port;
    capture.lvdsMode = options.lvdsMode;
    capture.reverseBits = options.reverseBits;
    capture.deviceType = options.deviceType;
    run.deviceType = boards.captureDeviceType(capture);
    const BenchIdentity identity = benchIdentity(boards, run.deviceType);
    run.benchIdentity = identity.bench;
    run.libraryVersion = identity.libraryVersion;
    // Channel 1 of a converter whose capture fills DataCh0 alone holds no codes.
    const SampleFormat format = sampleFormat(run.deviceType, options.port);
    // Only a known format can rule channel 1 out. The message rebuilds the Data stream setting
    // from the channels: two channels were setting 2, channel 1 alone setting 1.
    if (format.known && format.outputs < 2)
        for (int channel : plan.channels)
            if (channel == 1)
                badSetting("Data stream " + std::to_string(plan.channels.size() > 1 ? 2 : 1) +
                           " names channel 1, but device type " + std::to_string(run.deviceType) +
                           " delivers channel 0 alone on port " + std::to_string(options.port));
    if (SimulatedBench *sim = boundSimulatedBench()) {
        // A simulated generator and sampling clock stand where the plan wants
        // them; the capture tells the converter its sample format.
        sim->setSignalFrequency(plan.finHz);
        sim->setSampleRate(plan.fsHz);
    }
    if (callbacks.beforeCaptures) callbacks.beforeCaptures(plan, run.deviceType);

    analysis::Analyzer analyzer;
    // One running power spectrum for each channel, filled only when trials are averaged.
    std::array<analysis::PowerSpectrum, 2> sums;
    std::array<std::vector<std::uint16_t>, 2> data{std::vector<std::uint16_t>(plan.samples),
                                                   std::vector<std::uint16_t>(plan.samples)};
    bool headerWritten = false;
    auto rowName = [&](int channel) {
        return plan.channels.size() > 1 ? plan.deviceName + "_ch" + std::to_string(channel)
                                        : plan.deviceName;
    };
    // Each row is kept in memory; the file is written only when there is a results path. The line
    // header goes out with the first row appended and is left empty after that, across channels
    // and trials alike.
    auto store = [&](const TestRow &row) {
        run.rows.push_back(row);
        if (options.resultsPath.empty()) return;
        appendResultsRow(options.resultsPath, row.name, headerWritten ? "" : plan.lineHeader,
                         row.record);
        headerWritten = true;
    };
    auto analysisFailed = [](const analysis::AnalysisError &e, int channel) {
        return MeasurementError(e.status(), "analysis",
                                "channel " + std::to_string(channel) + ": " + e.what());
    };

    for (unsigned trial = 1; trial <= plan.trials; ++trial) {
        // A stop takes effect between trials, and the test still closes the session and returns
        // what it has. An averaged test stopped early has no row, since its rows are made in the
        // last trial.
        if (callbacks.stopRequested && callbacks.stopRequested()) break;
        try {
            boards.capture(capture, data[0], data[1]);
        } catch (const SessionError &e) {
            throw measurementError(e, "capture of trial " + std::to_string(trial) + " failed");
        }
        // Stored before the analysis, so the samples of a trial that cannot be analysed are still
        // on disk. Both channels get a file whatever the plan analyses, for instance
        // `capture_trial2_ch0.txt` and `capture_trial2_ch1.txt` when no device is named.
        if (plan.storeSamples) {
            const std::string stem = (std::filesystem::path(plan.storeFolder) / fileStem(plan, trial)).string();
            const std::string ch0 = stem + "_ch0.txt", ch1 = stem + "_ch1.txt";
            const std::int32_t s = omraStoreAcquisitionDataToFile(ch0.c_str(), ch1.c_str(), plan.samples,
                                                                  data[0].data(), data[1].data());
            if (s != OMRA_OK)
                throw MeasurementError(s, "omraStoreAcquisitionDataToFile", "cannot write " + stem + "_ch*.txt");
            run.storedFiles.push_back(ch0);
            run.storedFiles.push_back(ch1);
        }
        // Marks where this trial's rows begin, so afterTrial gets those alone.
        const std::size_t before = run.rows.size();
        for (int channel : plan.channels) {
            const std::vector<double> codes = analysis::toCodes(data[std::size_t(channel)]);
            try {
                if (plan.averaged) {
                    // Each trial adds to the channel's sum, and only the last goes on to make a
                    // row, with 0 as its trial number because it stands for all of them. With 8
                    // trials, the first seven callbacks get an empty list and the eighth gets the
                    // rows. The last trial's codes go in beside the sum.
                    analyzer.accumulate(sums[std::size_t(channel)], codes, spectrum);
                    if (trial < plan.trials) continue;
                    TestRow row{rowName(channel), channel, 0,
                                analysis::analyzePowerSpectrum(sums[std::size_t(channel)], spectrum, codes), {}};
                    row.record = row.result.record();
                    store(row);
                } else {
                    TestRow row{rowName(channel), channel, trial, analyzer.analyze(codes, spectrum), {}};
                    row.record = row.result.record();
                    store(row);
                }
            } catch (const analysis::AnalysisError &e) {
                throw analysisFailed(e, channel);
            }
        }
        if (callbacks.afterTrial) {
            // A copy that lasts until the callback returns: afterTrial gets a pointer to it and
            // must copy what it wants to keep.
            const std::vector<TestRow> trialRows(run.rows.begin() + std::ptrdiff_t(before), run.rows.end());
            callbacks.afterTrial({trial, plan.trials, &trialRows});
        }
        run.trialsDone = trial;
    }
    // The codes of the last trial captured; a test stopped before its first trial returns buffers
    // of zeros.
    run.lastCapture = std::move(data);
    try {
        // Closed explicitly so that a failure reaches the caller as a MeasurementError.
        boards.close();
    } catch (const SessionError &e) {
        throw measurementError(e, {});
    }
    return run;
}

TestRun runTestFile(const std::string &settingsPath, const TestOptions &options,
                    const TestCallbacks &callbacks) {
    // A file that fails to read or to plan throws before runTest is entered, so no session is
    // opened.
    return runTest(planTest(readTestSettings(settingsPath), options), options, callbacks);
}

}  // namespace omra::measurement

/// @file
/// The measurement workflow, written once for every host (the omra tool, the
/// bench page, other C++ hosts): a test-settings file read into what it
/// means, the captures it asks for, their analysis and the results rows.
///
/// Built on the exports (omra.h) and the analysis (omra/analysis.hpp); link
/// `omra_measurement`. It never prints: progress reaches the host through
/// callbacks, failures as MeasurementError.
///
/// What the values of a test-settings file mean here:
///
/// | Setting | Meaning |
/// |---|---|
/// | Resolution | the converter's width in bits, 1..16 |
/// | Fs | the sampling rate in Hz |
/// | Fin | the input frequency in Hz (the nominal one when Coherency is 1) |
/// | Number of samples | sample pairs per capture, 4..4194304 |
/// | Data stream | 0: channel 0, 1: channel 1, 2: both channels (a row each) |
/// | Data encoding | 0: offset binary, 1: two's complement |
/// | Coherency | 0: the capture is not coherent and is analysed through a window (Blackman-Harris 4-term unless the host picks another); 1: the test runs at the coherent frequency pair nearest Fs and Fin and analyses without a window |
/// | Fixed parameter | with Coherency 1: 0 keeps Fs and moves Fin to the nearest coherent frequency, 1 keeps Fin and moves Fs |
/// | Enable FFT averaging | 0: one row per trial; 1: the trials' power spectra averaged into one row |
/// | Number of trials | captures per test, 1 or more |
/// | Store to file | 0: nothing kept; 1: each trial's samples stored under File path |
/// | Line header | a line written to the results file before the test's rows (none when empty) |
/// | File path | the folder that Store to file writes into (created when missing) |
/// | Device | the row name in the results file |
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "omra/analysis.hpp"
#include "omra/omra.h"
#include "omra/session.hpp"

namespace omra::measurement {

/// A failed step of a measurement: `status` is the export's status (a code
/// of omra.h, a device library's status or a file opening's errno) or one of
/// the measurement's own codes (OMRA_ERR_TEST_SETTINGS, OMRA_ERR_SAMPLE_FILE,
/// the analysis codes); `step` names the export or the step. It is a
/// SessionError whose detail is the message for people, so a host catches
/// the session's failures and the workflow's alike.
class MeasurementError : public SessionError {
public:
    /// A failure of `step` with `status`; `what` is the message for people.
    MeasurementError(std::int32_t status, std::string step, const std::string &what)
        : SessionError(status, std::move(step), what) {}
};

// ---- files -------------------------------------------------------------------

/// A test-settings file as omraRestoreSettingsFromFile reads it: the eleven
/// numbers with their bits as read, the texts up to their first blank.
struct TestSettings {
    std::string deviceName;  ///< Device: the row name in the results file
    StoreSettings values{};  ///< the eleven numbers, Resolution .. Store to file
    std::string lineHeader;  ///< Line header: written before a test's rows
    std::string filePath;    ///< File path: where Store to file puts the samples
    std::string comments;    ///< the Comments line
};

/// Reads a test-settings file. @throws MeasurementError (errno of the opening)
TestSettings readTestSettings(const std::string &path);
/// Writes one through omraStoreSettingsToFile. @throws MeasurementError
void writeTestSettings(const std::string &path, const TestSettings &settings);

/// Codes of a sample file in any form omra::readSamples (omra/files.hpp)
/// reads, one decimal code per line as omraStoreAcquisitionDataToFile writes
/// them among them. @throws MeasurementError: errno when it cannot be
/// opened, OMRA_ERR_SAMPLE_FILE naming the file, the line and what it
/// expected there.
std::vector<std::uint16_t> readSampleFile(const std::string &path);

/// Appends one row through omraStoreResultsToFile, with `lineHeader` as its
/// own line before the row when not empty. @throws MeasurementError
void appendResultsRow(const std::string &path, const std::string &rowName,
                      const std::string &lineHeader, const FFTResults &row);

// ---- the test ----------------------------------------------------------------

/// Choices of the host beyond the settings file.
struct TestOptions {
    /// Window for a non-coherent test (Coherency 0); none: one good enough for the
    /// resolution (analysis::windowFor: Blackman-Harris 4-term to 12 bits, 7-term above).
    std::optional<analysis::Window> window;
    unsigned harmonics = 6;  ///< K: H2..HK
    std::optional<unsigned> leakageBins;  ///< tones' spans; none: the analysis's default
    std::optional<unsigned> dcBins;       ///< DC's span; none: the analysis's default
    /// Capture arguments of omraSetVraxAcquisitionMode.
    std::uint8_t port = 0;
    std::uint8_t lvdsMode = 0;  ///< its LVDSMode, 0..2; also the simulated converter's
    bool reverseBits = false;   ///< its ReverseBits; also the simulated converter's
    /// Device type to capture by; none: the search's.
    std::optional<std::uint8_t> deviceType;
    /// Results file to append the rows to; empty: rows are only returned.
    std::string resultsPath;
};

/// What a test does, decided from its settings.
struct TestPlan {
    std::string deviceName;  ///< the row name (Device)
    double fsHz = 0;       ///< the rate the test analyses at
    double finHz = 0;      ///< the input frequency it analyses at
    double nominalFsHz = 0;   ///< Fs and Fin as the file gives them
    double nominalFinHz = 0;  ///< Fin as the file gives it
    bool coherent = false;    ///< Coherency 1: analysed at fsHz and finHz, without a window
    std::uint64_t cycles = 0;  ///< periods of Fin per capture, when coherent
    std::uint32_t samples = 0;  ///< sample pairs per capture, 4..4194304
    unsigned resolutionBits = 0;  ///< the converter's width, 1..16
    analysis::Encoding encoding = analysis::Encoding::OffsetBinary;  ///< Data encoding
    analysis::Window window = analysis::Window::None;  ///< none when coherent
    unsigned harmonics = 6;   ///< K: H2..HK, from TestOptions
    std::optional<unsigned> leakageBins;  ///< from TestOptions
    std::optional<unsigned> dcBins;       ///< from TestOptions
    std::vector<int> channels;  ///< 0, 1 or both
    unsigned trials = 1;      ///< captures, 1 or more
    bool averaged = false;    ///< one row per channel from the trials' averaged power spectra
    bool storeSamples = false;  ///< each trial's codes stored as sample files in storeFolder
    std::string storeFolder;  ///< File path
    std::string lineHeader;   ///< written before the run's first row in the results file
    /// The rows a whole run makes: one per channel and trial, or one per
    /// channel when averaged.
    std::size_t rowCount() const { return channels.size() * (averaged ? 1 : trials); }
};

/// The plan of a test, checking every setting's meaning.
/// @throws MeasurementError OMRA_ERR_TEST_SETTINGS naming the setting
TestPlan planTest(const TestSettings &settings, const TestOptions &options = {});

/// One results row of a test.
struct TestRow {
    std::string name;   ///< the device name, with "_ch0" or "_ch1" when both channels are analysed
    int channel = 0;     ///< the converter channel, 0 or 1
    unsigned trial = 0;  ///< 1.., or 0 for the average of all trials
    analysis::SpectrumResult result;  ///< the channel's spectrum analysis
    FFTResults record{};  ///< the row as the results file takes it (result.record())
};

/// Where a test run is, for the host's progress display.
struct TrialProgress {
    unsigned trial = 0;  ///< 1..trials
    unsigned trials = 0;  ///< the plan's trials
    /// Rows of this trial (when averaging, only the last trial has rows).
    const std::vector<TestRow> *rows = nullptr;
};

/// What the host hears of a running test; either may be empty.
struct TestCallbacks {
    /// Called once after the search, before the first capture, with the
    /// device type the captures use. (On a simulated bench bound by name the
    /// test has already set the simulated generator to the plan's Fin and the
    /// sampling clock to its Fs; each capture tells the simulated converter
    /// its sample format.)
    std::function<void(const TestPlan &, std::uint8_t deviceType)> beforeCaptures;
    /// Called after each trial's capture and analysis.
    std::function<void(const TrialProgress &)> afterTrial;
    /// Asked before each trial's capture. When it says yes the test stops
    /// there: no further capture, the rows so far stay (in the run and in the
    /// results file), the boards are closed, and the run comes back with
    /// `stopped` set. An averaged test stopped early has no row: an average
    /// of fewer trials than the plan's would pass for the whole one.
    std::function<bool()> stopRequested;
};

/// What a test did.
struct TestRun {
    TestPlan plan;  ///< the plan it ran
    std::uint8_t deviceType = OMRA_NO_CONVERTER;  ///< the device type the captures used
    std::vector<TestRow> rows;  ///< every row, in the order they were appended
    /// The last trial's codes of both channels, for a time plot.
    std::array<std::vector<std::uint16_t>, 2> lastCapture;
    std::vector<std::string> storedFiles;  ///< sample files written, channel 0's then 1's per trial
    std::string resultsPath;  ///< where the rows went, empty when nowhere
    std::string benchIdentity;   ///< the capture board's identity text and device type
    std::string libraryVersion;  ///< the bench library's and the analysis library's versions
    unsigned trialsDone = 0;  ///< trials captured and analysed
    /// Stopped on request before the plan's last trial.
    bool stopped() const { return trialsDone < plan.trials; }
};

/// Runs a whole test on the bound platform: searches the boards (on a
/// simulated bench, sets its generator and clock to the plan), captures
/// the plan's trials, analyses the channels, appends the rows to the results
/// file and closes the boards. @throws MeasurementError
TestRun runTest(const TestPlan &plan, const TestOptions &options = {},
                const TestCallbacks &callbacks = {});

/// Reads the settings file, plans and runs it. @throws MeasurementError
TestRun runTestFile(const std::string &settingsPath, const TestOptions &options = {},
                    const TestCallbacks &callbacks = {});

/// The spectrum analysis of a test's channel codes as the plan asks for it.
analysis::SpectrumOptions spectrumOptions(const TestPlan &plan);

}  // namespace omra::measurement

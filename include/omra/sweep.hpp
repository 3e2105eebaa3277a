/// @file
/// Characterisation sweeps: a converter measured over a grid of operating
/// points with a signal generator under control (omra/instruments.hpp),
/// each point with several trials, judged against limits, kept as a tidy
/// table and a report. Part of the measurement workflow (link
/// `omra_measurement`); it never prints, progress reaches the host through
/// callbacks, failures come as MeasurementError or InstrumentError.
///
/// ## The plan file
///
/// One `key = value` per line; `#` starts a comment; lists are separated by
/// commas; numbers take SI suffixes (k, M, G: `10M` is 10 MHz). Paths are
/// taken from the plan's folder.
///
/// | Key | Meaning | Default |
/// |---|---|---|
/// | device | row name in the results file | sweep |
/// | generator | the generator's address (omra/instruments.hpp), or `sim`: the simulated generator on a simulated bench (`sim:vxi11`: reached over VXI-11, through the host's portmapper) | sim |
/// | instrument | instrument file, or `generic` | generic |
/// | timeout_ms | time-out of each exchange with the generator | 5000 |
/// | full_scale_dbm | generator level expected to give 0 dBFS: the level loop's first guess | 10 |
/// | max_level_dbm | the highest level the level loop ever sets, to spare the converter's input | full_scale_dbm + 6 |
/// | level_tolerance_db | how close the measured Vin must come to the target | 0.1 |
/// | level_steps | most level settings per point, 1..10 | 4 |
/// | frequencies | input frequencies: `F1, F2, ...` or `range FIRST LAST step S` or `range FIRST LAST count N` | required |
/// | levels | input levels in dBFS (negative), the same forms | -1 |
/// | fs | the sampling rate, when no `rates` are given | required without rates |
/// | rates | sampling rates in Hz, each an entry of `clock_table` (whose rates are in kHz) | none |
/// | clock_table | the clock table file the rates are programmed from | needed with rates |
/// | variant | `NAME` or `NAME: REGISTER-LIST-FILE`, one line each: replayed into the converter before its points | one variant, `default`, no file |
/// | trials | captures per point | 1 |
/// | samples | sample pairs per capture, 64..4194304 | 8192 |
/// | window | `none` (each frequency made coherent), or a window name (omra/analysis.hpp) | none |
/// | channels | `0`, `1` or `both` | 0 |
/// | resolution | converter width in bits; none: the device type's | device type's |
/// | encoding | `offset-binary` or `twos-complement` | offset-binary |
/// | harmonics | K: H2..HK | 6 |
/// | limits | limits file judging each point | none |
///
/// The points are every variant x rate x frequency x level, the level
/// changing fastest. With `window = none` each frequency is moved to the
/// coherent one nearest it for the point's rate (analysis::coherentFrequency).
///
/// ## The level loop
///
/// A point's level is set closed-loop: the generator is set to the last
/// point's level offset (at first full_scale_dbm) plus the target, one
/// capture measures Vin, and the generator moves by the difference, until
/// Vin is within level_tolerance_db of the target or level_steps settings
/// were made. The capture that lands within the tolerance is the point's
/// first trial. The loop never sets the generator above max_level_dbm (a
/// broken signal path must not drive it to its top level). A point whose
/// level never settles is measured at the last setting and fails its
/// verdict ("level").
///
/// ## The limits file
///
/// One limit per line: `FIGURE MIN MAX [fin LO HI] [level LO HI]
/// [rate LO HI] [variant NAME] [channel N]`, `-` for a missing bound,
/// numbers with SI suffixes. A limit judges the mean over the point's
/// trials of the points its ranges (inclusive) take in. FIGURE is a column
/// name of sweepFigureNames (snr_dbc, sfdr_dbc, ...).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "omra/analysis.hpp"
#include "omra/measurement.hpp"

namespace omra::measurement {

/// A set of converter registers the sweep runs its points with.
struct SweepVariant {
    std::string name;          ///< its name in tables and plots
    std::string registerFile;  ///< register list file (omraWriteFileToReg); empty: none
};

/// A sweep plan, read from its file.
struct SweepPlan {
    std::string path;                  ///< the plan file, empty when made in code
    std::string deviceName = "sweep";  ///< row name
    std::string generator = "sim";     ///< address, or "sim"
    std::string instrumentFile = "generic";  ///< instrument file or "generic"
    unsigned timeoutMs = 5000;         ///< per exchange with the generator
    double fullScaleDbm = 10;          ///< first guess of the level giving 0 dBFS
    std::optional<double> maxLevelDbm; ///< highest level set; none: fullScaleDbm + 6
    double levelToleranceDb = 0.1;     ///< |Vin - target| that ends the level loop
    unsigned levelSteps = 4;           ///< most level settings per point
    std::vector<double> frequenciesHz; ///< input frequencies as given
    std::vector<double> levelsDbfs = {-1};  ///< input levels
    std::optional<double> fsHz;        ///< the rate without a rates axis
    std::vector<double> ratesHz;       ///< rates programmed from the clock table
    std::string clockTable;            ///< clock table file of the rates
    std::vector<SweepVariant> variants = {{"default", ""}};  ///< register variants
    unsigned trials = 1;               ///< captures per point
    std::uint32_t samples = 8192;      ///< sample pairs per capture
    analysis::Window window = analysis::Window::None;  ///< None: coherent
    std::vector<int> channels = {0};   ///< 0, 1 or both
    std::optional<unsigned> resolutionBits;  ///< none: the device type's width
    analysis::Encoding encoding = analysis::Encoding::OffsetBinary;  ///< codes' encoding
    unsigned harmonics = 6;            ///< K: H2..HK
    std::string limitsFile;            ///< limits file, empty: none
    std::uint8_t port = 0;             ///< capture port
    std::uint8_t lvdsMode = 0;         ///< capture LVDS mode
    bool reverseBits = false;          ///< capture bit order
};

/// Reads a plan file. @throws MeasurementError OMRA_ERR_SWEEP_PLAN naming the
/// line (errno when it cannot be opened)
SweepPlan readSweepPlan(const std::string &path);
/// Parses a plan's text; relative paths are taken from `folder`.
/// @throws MeasurementError OMRA_ERR_SWEEP_PLAN naming the line
SweepPlan parseSweepPlan(const std::string &text, const std::string &source,
                         const std::string &folder = "");

/// One operating point of a sweep.
struct SweepPoint {
    unsigned index = 0;        ///< 1.., in the plan's order
    std::string variant;       ///< variant name
    double fsHz = 0;           ///< sampling rate
    double nominalFinHz = 0;   ///< the frequency as the plan gives it
    double finHz = 0;          ///< the frequency set (coherent when the plan has no window)
    double levelDbfs = 0;      ///< target input level
};

/// Every point of a plan, in order. @throws MeasurementError OMRA_ERR_SWEEP_PLAN
std::vector<SweepPoint> sweepPoints(const SweepPlan &plan);

/// The figures each point keeps, in the column order of the tidy table.
inline constexpr std::size_t sweepFigureCount = 14;
/// Their column names.
inline constexpr std::array<const char *, sweepFigureCount> sweepFigureNames = {
    "vin_dbfs", "snr_dbc",  "snr_dbfs", "sinad_dbc", "sfdr_dbc", "sfdr_dbfs", "thd_dbc",
    "enob",     "nf_dbfs",  "h2_dbc",   "h3_dbc",    "h4_dbc",   "h5_dbc",    "fin_measured_hz"};
/// The index of a figure's name, or nothing.
std::optional<std::size_t> sweepFigureIndex(const std::string &name);

/// Statistics of one figure over a point's trials (std: the sample standard
/// deviation, 0 for one trial).
struct FigureStats {
    double mean = 0;  ///< mean
    double min = 0;   ///< smallest
    double max = 0;   ///< largest
    double std = 0;   ///< standard deviation
};

/// The result of one point on one channel: a row of the tidy table.
struct SweepResult {
    SweepPoint point;               ///< where it was measured
    int channel = 0;                ///< converter channel
    unsigned trials = 0;            ///< trials measured
    double generatorDbm = 0;        ///< the generator level the point ended at
    unsigned levelSettings = 0;     ///< level settings it took
    bool levelSettled = true;       ///< Vin came within the tolerance
    std::array<FigureStats, sweepFigureCount> figures{};  ///< by sweepFigureNames
    bool pass = true;               ///< every limit met (and the level settled)
    std::vector<std::string> failed;  ///< figures that failed ("level" for the level)
    /// A figure's statistics by name. @throws std::out_of_range
    const FigureStats &figure(const std::string &name) const;
};

/// One line of a limits file.
struct SweepLimit {
    std::string figure;              ///< a name of sweepFigureNames
    std::optional<double> min;       ///< lowest mean allowed
    std::optional<double> max;       ///< highest mean allowed
    std::optional<std::array<double, 2>> finHz;      ///< points with Fin in this range
    std::optional<std::array<double, 2>> levelDbfs;  ///< with the target level in it
    std::optional<std::array<double, 2>> fsHz;       ///< with the rate in it
    std::optional<std::string> variant;  ///< of this variant
    std::optional<int> channel;          ///< of this channel
    std::string text;                ///< the line as written
};

/// Reads a limits file. @throws MeasurementError OMRA_ERR_SWEEP_PLAN naming the line
std::vector<SweepLimit> readSweepLimits(const std::string &path);
/// Parses a limits file's text. @throws MeasurementError OMRA_ERR_SWEEP_PLAN
std::vector<SweepLimit> parseSweepLimits(const std::string &text, const std::string &source);
/// Sets `pass` and `failed` of a result from the limits that take it in.
void judgeSweepResult(SweepResult &result, const std::vector<SweepLimit> &limits);

/// Where a sweep is, for the host's progress display.
struct SweepProgress {
    unsigned done = 0;       ///< points finished, resumed ones included
    unsigned total = 0;      ///< points of the plan
    const SweepPoint *point = nullptr;  ///< the point just finished
    const std::vector<SweepResult> *results = nullptr;  ///< its rows, a channel each
    double elapsedS = 0;     ///< seconds since the sweep started
    double remainingS = 0;   ///< estimate for the points left
};

/// What the host hears of a running sweep; any may be empty.
struct SweepCallbacks {
    /// After the generator answered its identification and the boards were found.
    std::function<void(const std::string &generatorIdentity)> connected;
    /// After each point.
    std::function<void(const SweepProgress &)> afterPoint;
    /// Asked before each point: yes stops the sweep there (rows so far kept).
    std::function<bool()> stopRequested;
};

/// A host's choices beyond the plan.
struct SweepOptions {
    std::string resultsPath;   ///< results file the rows are appended to; empty: none
    /// Tidy table: written afresh at the start (with the resumed rows), then
    /// a row appended per point and channel as each point ends; empty: none.
    std::string tablePath;
    /// Results of an earlier, stopped run of the same plan: their points are
    /// not measured again (they must match the plan's points).
    std::vector<SweepResult> resumed;
};

/// What a sweep did.
struct SweepRun {
    SweepPlan plan;                   ///< the plan it ran
    std::vector<SweepPoint> points;   ///< every point of the plan
    std::vector<SweepResult> results; ///< rows, resumed ones first
    std::vector<SweepLimit> limits;   ///< the limits judged by
    std::string generatorIdentity;    ///< the generator's *IDN? answer
    std::string benchIdentity;        ///< the capture board's identity text and device type
    std::string libraryVersion;       ///< the bench library's and the analysis library's versions
    std::uint8_t deviceType = OMRA_NO_CONVERTER;  ///< device type captured by
    unsigned pointsDone = 0;          ///< points with results
    /// Stopped on request before the last point.
    bool stopped() const { return pointsDone < points.size(); }
    /// Every row met its limits.
    bool passed() const;
};

/// Runs a sweep on the bound platform. @throws MeasurementError, InstrumentError
SweepRun runSweep(const SweepPlan &plan, const SweepOptions &options = {},
                  const SweepCallbacks &callbacks = {});

/// The tidy table's header line (without its newline).
std::string sweepTableHeader();
/// A result as a line of the tidy table (without its newline).
std::string sweepTableRow(const SweepResult &result);
/// Writes a whole tidy table. @throws MeasurementError (errno)
void writeSweepTable(const std::string &path, const std::vector<SweepResult> &results);
/// Reads a tidy table back. @throws MeasurementError OMRA_ERR_SWEEP_PLAN (errno
/// when it cannot be opened)
std::vector<SweepResult> readSweepTable(const std::string &path);

/// One curve of a sweep: a figure against an axis for one slice of the other axes.
struct SweepSeries {
    std::string label;               ///< legend text
    std::vector<double> x;           ///< axis values
    std::vector<double> y;           ///< figure means
    std::vector<bool> failed;        ///< points that failed their limits
};
/// A plot of a sweep: its title, axes and curves.
struct SweepChart {
    std::string name;                ///< file stem: "snr_vs_fin", ...
    std::string title;               ///< title
    std::string xLabel;              ///< x axis label
    std::string yLabel;              ///< y axis label
    bool logX = false;               ///< x axis logarithmic
    std::vector<SweepSeries> series; ///< curves
    /// The dynamic-range line of an SNR-against-level chart: slope 1 dB/dB
    /// through the points, SNR = Vin + dynamicRangeDb.
    std::optional<double> dynamicRangeDb;
};
/// The charts a sweep's axes call for: figures against Fin, harmonics
/// against Fin, SNR against level with its dynamic-range line, figures
/// against rate (each where the axis has more than one value).
std::vector<SweepChart> sweepCharts(const SweepRun &run);

/// The sweep as one self-contained HTML file: the plan, bench identity and
/// versions, the charts as inline SVG, the table and the verdict.
std::string sweepReportHtml(const SweepRun &run);
/// Writes it. @throws MeasurementError (errno)
void writeSweepReport(const std::string &path, const SweepRun &run);

}  // namespace omra::measurement

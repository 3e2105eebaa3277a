// A sweep plan file read into its plan, and the plan's points.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "omra/limits.hpp"
#include "omra/session.hpp"
#include "omra/sweep.hpp"
#include "sweep_text.hpp"

namespace omra::measurement {

namespace {

using namespace sweeptext;

// Empty and absolute paths come back unchanged, as does a relative path when there is no folder.
// Otherwise folder "plans" and path "clk.txt" give "plans/clk.txt".
std::string inFolder(const std::string &folder, const std::string &path) {
    if (path.empty() || folder.empty() || std::filesystem::path(path).is_absolute()) return path;
    return (std::filesystem::path(folder) / path).string();
}

// A list "a, b, c", or "range FIRST LAST step S" / "range FIRST LAST count N".
std::vector<double> axis(const std::string &value, const std::string &source, int line,
                         const std::string &key) {
    std::vector<double> out;
    const auto w = words(value);
    if (!w.empty() && w[0] == "range") {
        if (w.size() != 5 || (w[3] != "step" && w[3] != "count"))
            bad(source, line, key + ": a range is 'range FIRST LAST step S' or 'range FIRST LAST count N'");
        const auto first = number(w[1]), last = number(w[2]), by = number(w[4]);
        if (!first || !last || !by) bad(source, line, key + ": the range's numbers are not all numbers");
        if (w[3] == "count") {
            // The range is checked on the double, before the conversion to int.
            if (*by < 1 || *by > 10000 || *by != std::floor(*by)) bad(source, line, key + ": count is not 1..10000");
            const int n = int(*by);
            // Both ends are included, so "range 1 5 count 3" gives 1, 3, 5. A count of 1 gives
            // FIRST alone and avoids dividing by n - 1 = 0.
            for (int i = 0; i < n; ++i) out.push_back(n == 1 ? *first : *first + (*last - *first) * i / (n - 1));
        } else {
            // The step's sign must match the direction: "range 0 -6 step -2" gives 0, -2, -4, -6.
            // When FIRST equals LAST, a step other than 0 passes and yields one value.
            if (*by == 0 || (*last - *first) / *by < 0) bad(source, line, key + ": the step does not lead from FIRST to LAST");
            // n is the number of steps, not values. The small slack keeps LAST when division lands
            // just short: 0.3 / 0.1 comes out slightly below 3 in doubles and would otherwise lose
            // the last value. A LAST off the grid is left out, so "range 0 5 step 2" ends at 4.
            const double n = std::floor((*last - *first) / *by + 1e-9);
            if (n > 10000) bad(source, line, key + ": more than 10000 values");
            // Each value is computed from FIRST rather than from its predecessor, so rounding
            // errors do not add up along the axis.
            for (int i = 0; i <= int(n); ++i) out.push_back(*first + *by * i);
        }
        return out;
    }
    for (const std::string &piece : split(value, ',')) {
        const auto v = number(piece);
        if (!v) bad(source, line, key + ": '" + piece + "' is not a number");
        out.push_back(*v);
    }
    return out;
}

// A fraction such as 2.5 is refused, not rounded. The bounds are tested on the double, so a
// negative or oversized number is rejected before the conversion to unsigned.
unsigned whole(const std::string &value, unsigned lo, unsigned hi, const std::string &source, int line,
               const std::string &key) {
    const auto v = number(value);
    if (!v || *v != std::floor(*v) || *v < lo || *v > hi)
        bad(source, line, key + " '" + value + "' is not a whole number " + std::to_string(lo) + ".." +
                              std::to_string(hi));
    return unsigned(*v);
}

double positive(const std::string &value, const std::string &source, int line, const std::string &key) {
    const auto v = number(value);
    if (!v || *v <= 0) bad(source, line, key + " '" + value + "' is not a number above 0");
    return *v;
}

}  // namespace

// Keys may come in any order. A repeated key replaces its earlier value, except variant, which
// adds to a list. A key that is absent leaves the plan's initial value in place, and rules that
// span several keys wait until the whole text is read.
SweepPlan parseSweepPlan(const std::string &text, const std::string &source, const std::string &folder) {
    SweepPlan p;
    p.path = source;
    bool variantsGiven = false;
    for (const Line &l : contentLines(text)) {
        // The line is split at its first equals sign, so a value may itself contain more of them.
        const auto equals = l.text.find('=');
        if (equals == std::string::npos) bad(source, l.number, "'" + l.text + "' is not key = value");
        const std::string key = trimmed(l.text.substr(0, equals)), value = trimmed(l.text.substr(equals + 1));
        const int n = l.number;
        if (value.empty()) bad(source, n, key + " has no value");
        if (key == "device") p.deviceName = value;
        else if (key == "generator") p.generator = value;
        else if (key == "instrument") p.instrumentFile = value == "generic" ? value : inFolder(folder, value);
        else if (key == "timeout_ms") p.timeoutMs = whole(value, 1, 600000, source, n, key);
        else if (key == "full_scale_dbm") {
            const auto v = number(value);
            if (!v) bad(source, n, key + " '" + value + "' is not a number");
            p.fullScaleDbm = *v;
        } else if (key == "max_level_dbm") {
            const auto v = number(value);
            if (!v) bad(source, n, key + " '" + value + "' is not a number");
            p.maxLevelDbm = *v;
        } else if (key == "level_tolerance_db") p.levelToleranceDb = positive(value, source, n, key);
        else if (key == "level_steps") p.levelSteps = whole(value, 1, 10, source, n, key);
        else if (key == "frequencies") {
            p.frequenciesHz = axis(value, source, n, key);
            for (double f : p.frequenciesHz)
                if (f <= 0) bad(source, n, "frequencies: every frequency must be above 0 Hz");
        } else if (key == "levels") {
            p.levelsDbfs = axis(value, source, n, key);
            // Exactly 0 dBFS is still allowed.
            for (double v : p.levelsDbfs)
                if (v > 0) bad(source, n, "levels: a level above 0 dBFS clips");
        } else if (key == "fs") p.fsHz = positive(value, source, n, key);
        else if (key == "rates") {
            p.ratesHz = axis(value, source, n, key);
            // Rates are in Hz here, so whole kHz means a multiple of 1000: 48000 passes, while
            // 44100 leaves a remainder of 100 and is refused.
            for (double r : p.ratesHz)
                if (r < 1000 || std::fmod(r, 1000) != 0)
                    bad(source, n, "rates: a clock-table rate is a whole number of kHz");
        } else if (key == "clock_table") p.clockTable = inFolder(folder, value);
        else if (key == "variant") {
            // The first variant line drops whatever variants a new plan starts with; later lines
            // append to the list.
            if (!variantsGiven) p.variants.clear();
            variantsGiven = true;
            const auto colon = value.find(':');
            // The form is NAME or NAME: FILE. Without a colon, substr with npos takes the whole
            // value as the name and the register file stays empty.
            SweepVariant v{trimmed(value.substr(0, colon)),
                           colon == std::string::npos ? "" : inFolder(folder, trimmed(value.substr(colon + 1)))};
            if (v.name.empty() || v.name.find_first_of(",\"") != std::string::npos)
                bad(source, n, "variant: a name without commas or quotes comes first");
            // Names must be unique because limits select a variant by name and the charts group
            // curves by it; two alike could not be told apart.
            for (const auto &other : p.variants)
                if (other.name == v.name) bad(source, n, "variant " + v.name + " twice");
            p.variants.push_back(v);
        } else if (key == "trials") p.trials = whole(value, 1, 1000, source, n, key);
        else if (key == "samples") p.samples = whole(value, 64, maxCaptureSamples, source, n, key);
        else if (key == "window") {
            const auto w = analysis::parseWindow(value);
            if (!w) bad(source, n, "window " + unknownWindowText(value));
            p.window = *w;
        } else if (key == "channels") {
            if (value == "0") p.channels = {0};
            else if (value == "1") p.channels = {1};
            else if (value == "both") p.channels = {0, 1};
            else bad(source, n, "channels '" + value + "' is 0, 1 or both");
        } else if (key == "resolution") p.resolutionBits = whole(value, 1, maxResolutionBits, source, n, key);
        else if (key == "encoding") {
            if (value == "offset-binary") p.encoding = analysis::Encoding::OffsetBinary;
            else if (value == "twos-complement") p.encoding = analysis::Encoding::TwosComplement;
            else bad(source, n, "encoding '" + value + "' is offset-binary or twos-complement");
        } else if (key == "harmonics") p.harmonics = whole(value, 2, maxHarmonics, source, n, key);
        else if (key == "limits") p.limitsFile = inFolder(folder, value);
        else bad(source, n, "unknown key '" + key + "'");
    }
    if (p.frequenciesHz.empty()) bad(source, 0, "no frequencies");
    if (p.ratesHz.empty() && !p.fsHz) bad(source, 0, "neither fs nor rates");
    if (!p.ratesHz.empty() && p.clockTable.empty()) bad(source, 0, "rates without a clock_table");
    if (!p.ratesHz.empty() && p.fsHz) bad(source, 0, "both fs and rates: give one");
    return p;
}

// Passing on the plan's own folder lets relative file names inside it work from any working
// directory. A bare file name has an empty parent, and inFolder then leaves the paths as written.
SweepPlan readSweepPlan(const std::string &path) {
    return parseSweepPlan(readText(path, "sweep plan"), path, std::filesystem::path(path).parent_path().string());
}

// Variants form the outermost loop, then rates, frequencies and levels, so the level changes
// fastest. Two variants, one rate, three frequencies and four levels give 24 points, and point 5
// is the second frequency at the first level. Numbering starts at 1. Channels and trials add no
// points.
std::vector<SweepPoint> sweepPoints(const SweepPlan &plan) {
    std::vector<SweepPoint> points;
    const std::vector<double> rates = plan.ratesHz.empty() ? std::vector<double>{plan.fsHz.value_or(0)} : plan.ratesHz;
    for (const SweepVariant &v : plan.variants)
        for (double fs : rates)
            for (double fin : plan.frequenciesHz) {
                // Without a window, the record must hold a whole number of signal cycles or the
                // tone leaks into neighbouring bins, so the frequency is replaced by a coherent
                // one. The point keeps both: the nominal value and the one to set.
                double set = fin;
                if (plan.window == analysis::Window::None) {
                    try {
                        set = analysis::coherentFrequency(fs, fin, plan.samples).finHz;
                    } catch (const analysis::AnalysisError &e) {
                        // Rethrown as a plan error, so the caller sees the same error type and
                        // code as for the Fs/2 check below.
                        throw MeasurementError(OMRA_ERR_SWEEP_PLAN, "coherentFrequency", std::string("sweep plan: ") + e.what());
                    }
                }
                // Tested on the frequency to be set, after any coherent shift, because that shift
                // could carry a nominal value up to Fs/2. Equality is refused too: at 100 MHz
                // sampling, 50 MHz is out.
                if (set >= fs / 2)
                    throw MeasurementError(OMRA_ERR_SWEEP_PLAN, "sweepPoints",
                                           "sweep plan: Fin " + std::to_string(fin) + " Hz is not below Fs/2 of " +
                                               std::to_string(fs) + " Hz");
                for (double level : plan.levelsDbfs)
                    points.push_back({unsigned(points.size() + 1), v.name, fs, fin, set, level});
            }
    return points;
}

// The position found here also indexes SweepResult::figures, so the name table and that array must
// keep the same order.
std::optional<std::size_t> sweepFigureIndex(const std::string &name) {
    for (std::size_t i = 0; i < sweepFigureCount; ++i)
        if (name == sweepFigureNames[i]) return i;
    return std::nullopt;
}

// The reference points into this result and must not outlive it. Figure names in parsed limits
// were already checked, so the exception is meant for a wrong name in code.
const FigureStats &SweepResult::figure(const std::string &name) const {
    const auto i = sweepFigureIndex(name);
    if (!i) throw std::out_of_range("no figure " + name);
    return figures[*i];
}

// Reads the pass flags, so judgeSweepResult must have run on the results first. A run with no
// results counts as passed.
bool SweepRun::passed() const {
    return std::all_of(results.begin(), results.end(), [](const SweepResult &r) { return r.pass; });
}

}  // namespace omra::measurement

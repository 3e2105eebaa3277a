// A sweep on the bound platform: the generator retuned and its level set
// closed-loop for each point, the point's trials captured and analysed, the
// rows kept, judged and handed to the host.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "omra/bench.hpp"
#include "omra/files.hpp"
#include "omra/instruments.hpp"
#include "omra/platform.hpp"
#include "omra/session.hpp"
#include "omra/simulated_bench.hpp"
#include "omra/sweep.hpp"

#ifdef OMRA_WITH_SIM_GENERATOR
#include "omra/simulated_generator.hpp"
#endif

#include "bench_identity.hpp"

namespace omra::measurement {

namespace {

namespace in = omra::instruments;

// Runs a sweep point by point and collects its rows. runSweep builds one Sweep and calls run()
// once: it lists the points, takes over finished rows of an earlier sweep, connects the generator
// and the boards, then sets variant, clock, frequency and level for each point left before
// capturing and analysing. Variant, clock and frequency are sent only when they change, so the
// order of the points decides how often the hardware is reprogrammed. Session and analysis
// failures leave as MeasurementError, the generator's InstrumentError as it is.
[[noreturn]] void planError(const std::string &why) {
    throw MeasurementError(OMRA_ERR_SWEEP_PLAN, "runSweep", "sweep plan: " + why);
}

MeasurementError measurementError(const SessionError &e) {
    return MeasurementError(e.status(), e.step(), e.what());
}

// The tolerance is relative, with 1e-9 added for values near zero: at 100 MHz it is about 0.1 Hz.
// Resumed rows need it, because the table keeps ten significant digits: 100000000.04 Hz comes back
// as 100000000 and must still match.
bool same(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)) + 1e-9; }

// The position of a figure is its meaning: the table pairs index f with sweepFigureNames[f], so a
// figure moved here has to move there too. A harmonic the analysis does not report becomes NaN,
// which keeps the later figures in their places.
std::array<double, sweepFigureCount> figuresOf(const analysis::SpectrumResult &r) {
    auto h = [&](unsigned order) {
        const analysis::Harmonic *x = r.harmonic(order);
        return x ? x->dbc : std::nan("");
    };
    return {r.vinDbfs, r.snrDbc, r.snrDbfs, r.sinadDbc, r.sfdrDbc, r.sfdrDbfs, r.thdDbc,
            r.enob,    r.nfDbfs, h(2),      h(3),       h(4),      h(5),       r.finHz};
}

// The one computation of a figure's statistics (omra/files.hpp); a single
// trial's deviation is 0 in the sweep's table.
FigureStats statsOf(const std::vector<double> &v) {
    const omra::FigureStatistics s = omra::statisticsOf(v);
    return {s.mean, s.min, s.max, v.size() > 1 ? s.std : 0.0};
}

// The generator of a sweep: the plan's address, or a simulated one started
// for the sweep on the simulated bench, reached through its raw socket
// (`sim`) or its VXI-11 face (`sim:vxi11`). Its output goes off on every way
// out.
class Generator {
public:
    explicit Generator(const SweepPlan &plan) {
        std::string address = plan.generator;
        if (address == "sim" || address == "sim:vxi11") {
#ifdef OMRA_WITH_SIM_GENERATOR
            SimulatedBench *sim = boundSimulatedBench();
            if (!sim) planError("generator = " + address + " needs a simulated bench (platform sim or sim:PRESET)");
            simulated_ = std::make_unique<SimulatedGenerator>(*sim);
            if (address == "sim") {
                address = simulated_->address();
            } else {
                try {
                    simulated_->startVxi11();
                } catch (const std::runtime_error &e) {
                    throw in::InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "", "generator = sim:vxi11: " +
                                                                                      std::string(e.what()));
                }
                address = simulated_->vxi11Address();
            }
#else
            planError("generator = " + address + ": this build has no simulated generator (it was built without the simulated bench)");
#endif
        }
        generator_.emplace(in::SignalGenerator::connect(address, in::readInstrumentFile(plan.instrumentFile),
                                                        {plan.timeoutMs}));
    }
    // An exception leaving a destructor would end the program, so an InstrumentError stops here.
    // On the normal way out run() has called switchOff() already, on_ is false and nothing is
    // sent.
    ~Generator() {
        if (!on_) return;
        try {
            generator_->setOutput(false);
        } catch (const in::InstrumentError &) {
            // The failure that brought us here is the one to report.
        }
    }
    Generator(const Generator &) = delete;
    Generator &operator=(const Generator &) = delete;

    in::SignalGenerator &operator*() { return *generator_; }
    in::SignalGenerator *operator->() { return &*generator_; }
    // The level loop calls this after each setLevelDbm(), so the output comes on at a level
    // already set; later calls return at once.
    void switchOn() {
        if (on_) return;
        generator_->setOutput(true);
        on_ = true;
    }
    void switchOff() {
        if (!on_) return;
        on_ = false;
        generator_->setOutput(false);
    }

private:
#ifdef OMRA_WITH_SIM_GENERATOR
    std::unique_ptr<SimulatedGenerator> simulated_;
#endif
    // Declared after simulated_ and so destroyed before it: the connection goes while the
    // simulated generator it talks to still exists.
    std::optional<in::SignalGenerator> generator_;
    bool on_ = false;
};

class Sweep {
public:
    // Keeps references to its three arguments, so they must outlive it. A Sweep is good for one
    // run(), which moves run_ out at the end.
    Sweep(const SweepPlan &plan, const SweepOptions &options, const SweepCallbacks &callbacks)
        : plan_(plan), options_(options), callbacks_(callbacks) {}

    SweepRun run() {
        const auto started = std::chrono::steady_clock::now();
        run_.plan = plan_;
        // Points and limits come before takeResumed(), which checks the old rows against the
        // points and judges them with the limits.
        run_.points = sweepPoints(plan_);
        if (!plan_.limitsFile.empty()) run_.limits = readSweepLimits(plan_.limitsFile);
        const std::set<unsigned> resumed = takeResumed();
        // The table is rewritten with the finished points alone, before any instrument is touched.
        // keep() then only appends, so a half-measured point of the earlier sweep does not end up
        // in it twice.
        if (!options_.tablePath.empty()) writeSweepTable(options_.tablePath, run_.results);

        Generator generator(plan_);
        run_.generatorIdentity = generator->identify();
        std::optional<Session> found;
        try {
            found.emplace(SearchPolicy::strict);
        } catch (const SessionError &e) {
            throw measurementError(e);
        }
        Session &boards = *found;
        setUpBench(boards);
        if (callbacks_.connected) callbacks_.connected(run_.generatorIdentity);

        // Indexed by channel number, not by position in the plan's channels. A capture takes both
        // buffers, even when one channel is analysed.
        std::vector<std::uint16_t> data[2] = {std::vector<std::uint16_t>(plan_.samples),
                                              std::vector<std::uint16_t>(plan_.samples)};
        std::string variant, lastVariantFile;
        double rate = 0, frequency = 0;
        // Carried from point to point so that each level loop starts close: if 4 dBm gave -3 dBFS,
        // the offset is 7, and a point at -1 dBFS starts at 6 dBm.
        std::optional<double> offsetDb;  // generator dBm minus the Vin it gives
        unsigned measured = 0;
        for (const SweepPoint &p : run_.points) {
            if (resumed.count(p.index)) continue;
            // A stop is honoured between points: the loop ends, the output goes off, the session
            // closes and the rows so far are returned.
            if (callbacks_.stopRequested && callbacks_.stopRequested()) break;
            // `measured == 0` makes the first point measured load its variant whatever its name;
            // afterwards only a change of name does.
            if (p.variant != variant || measured == 0) {
                variant = p.variant;
                loadVariant(boards, variant);
            }
            if (!same(p.fsHz, rate)) {
                rate = p.fsHz;
                setRate(boards, rate);
            }
            if (!same(p.finHz, frequency)) {
                frequency = p.finHz;
                generator->setFrequency(frequency);
            }
            const analysis::SpectrumOptions spectrum = spectrumFor(p);

            // The level loop: its last capture is the first trial.
            const double maxDbm = plan_.maxLevelDbm.value_or(plan_.fullScaleDbm + 6);
            double dbm = std::min(maxDbm, offsetDb.value_or(plan_.fullScaleDbm) + p.levelDbfs);
            unsigned settings = 0;
            bool settled = false;
            std::vector<analysis::SpectrumResult> trials[2];
            // Each pass sets a level, captures and reads Vin on the plan's first channel; the
            // other channels take whatever level that gives. A point leaves the loop with one
            // trial for each channel, settled or not, and levelSettled records which.
            for (;;) {
                generator->setLevelDbm(dbm);
                generator.switchOn();
                ++settings;
                capture(boards, data);
                const analysis::SpectrumResult first = analyse(data[std::size_t(plan_.channels[0])], spectrum);
                const double error = p.levelDbfs - first.vinDbfs;
                // An infinite or NaN reading leaves the last good offset in place for the next
                // point.
                if (std::isfinite(first.vinDbfs)) offsetDb = dbm - first.vinDbfs;
                settled = std::fabs(error) <= plan_.levelToleranceDb;
                // At the ceiling already and still short: no further setting helps.
                const bool capped = dbm >= maxDbm && error > 0;
                // No level measured (no tone found): no step can be taken from it.
                const bool lost = !std::isfinite(error);
                // The break comes before dbm is changed, so dbm is still the level the trials were
                // taken at when it goes into the rows.
                if (settled || capped || lost || settings >= plan_.levelSteps) {
                    trials[std::size_t(plan_.channels[0])].push_back(first);
                    for (int c : plan_.channels)
                        if (c != plan_.channels[0]) trials[std::size_t(c)].push_back(analyse(data[std::size_t(c)], spectrum));
                    break;
                }
                // The whole error is taken in one step, counting one dB at the generator as one dB
                // of Vin: 6 dBm reading -1.5 dBFS for a target of -1 gives 6.5 dBm.
                dbm = std::min(maxDbm, dbm + error);
            }
            // Starts at 2 because the level loop's last capture is trial 1: five trials need four
            // more captures.
            for (unsigned t = 2; t <= plan_.trials; ++t) {
                capture(boards, data);
                for (int c : plan_.channels) trials[std::size_t(c)].push_back(analyse(data[std::size_t(c)], spectrum));
            }

            std::vector<SweepResult> rows;
            for (int c : plan_.channels) {
                SweepResult r;
                r.point = p;
                r.channel = c;
                r.trials = plan_.trials;
                r.generatorDbm = dbm;
                r.levelSettings = settings;
                r.levelSettled = settled;
                const auto &ts = trials[std::size_t(c)];
                for (std::size_t f = 0; f < sweepFigureCount; ++f) {
                    std::vector<double> v;
                    for (const auto &t : ts) v.push_back(figuresOf(t)[f]);
                    r.figures[f] = statsOf(v);
                }
                // The verdict is part of the table row, so judging has to come before keep().
                judgeSweepResult(r, run_.limits);
                keep(r, ts);
                rows.push_back(r);
            }
            ++measured;
            ++run_.pointsDone;
            if (callbacks_.afterPoint) {
                SweepProgress progress;
                progress.done = run_.pointsDone;
                progress.total = unsigned(run_.points.size());
                // progress points into run_.points and at the local rows, so a callback that wants
                // them later must copy them.
                progress.point = &p;
                progress.results = &rows;
                progress.elapsedS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                // The average is over this run's points, since resumed ones cost no time: with 10
                // points, 4 resumed and 2 measured in 60 s, 6 are done and 60 / 2 * 4 = 120 s
                // remain.
                progress.remainingS = progress.elapsedS / measured * double(progress.total - progress.done);
                callbacks_.afterPoint(progress);
            }
        }
        // Called here so that a failure to switch off is reported; the destructor would swallow
        // it.
        generator.switchOff();
        try {
            boards.close();
        } catch (const SessionError &e) {
            throw measurementError(e);
        }
        return std::move(run_);
    }

private:
    // The resumed rows, checked against the plan's points; the points they finish.
    std::set<unsigned> takeResumed() {
        // Rows per point. A point is finished when it has as many rows as the plan has channels:
        // with channels 0 and 1, a point with one row is dropped and measured again.
        std::map<unsigned, unsigned> channels;
        for (const SweepResult &r : options_.resumed) {
            if (r.point.index < 1 || r.point.index > run_.points.size())
                planError("the table resumed from has point " + std::to_string(r.point.index) + ", the plan " +
                          std::to_string(run_.points.size()) + " points");
            const SweepPoint &p = run_.points[r.point.index - 1];
            if (p.variant != r.point.variant || !same(p.fsHz, r.point.fsHz) || !same(p.nominalFinHz, r.point.nominalFinHz) ||
                !same(p.levelDbfs, r.point.levelDbfs))
                planError("the table resumed from is not of this plan: its point " + std::to_string(p.index) +
                          " was measured elsewhere");
            ++channels[p.index];
        }
        std::set<unsigned> done;
        for (const SweepResult &r : options_.resumed)
            if (channels[r.point.index] == plan_.channels.size()) {
                // Judged again, because the limits given now may differ from those the table was
                // written with.
                SweepResult judged = r;
                judgeSweepResult(judged, run_.limits);
                run_.results.push_back(judged);
                done.insert(r.point.index);
            }
        run_.pointsDone = unsigned(done.size());
        return done;
    }

    // Has to run before the first analysis, because spectrumFor() needs resolution_. The plan's
    // resolution wins over the converter's width, and an unknown sample format skips the check for
    // channel 1.
    void setUpBench(Session &boards) {
        run_.deviceType = boards.deviceType();
        const SampleFormat format = sampleFormat(run_.deviceType, plan_.port);
        resolution_ = plan_.resolutionBits.value_or(format.width);
        if (resolution_ == 0)
            planError("device type " + std::to_string(run_.deviceType) + " names no converter width: give resolution");
        for (int c : plan_.channels)
            if (c == 1 && format.known && format.outputs < 2)
                planError("channels names channel 1, but device type " + std::to_string(run_.deviceType) +
                          " delivers channel 0 alone");
        const BenchIdentity identity = benchIdentity(boards, run_.deviceType);
        run_.benchIdentity = identity.bench;
        run_.libraryVersion = identity.libraryVersion;
        // A simulated bench samples at the plan's rate as a programmed clock would.
        if (SimulatedBench *sim = boundSimulatedBench())
            if (plan_.ratesHz.empty()) sim->setSampleRate(*plan_.fsHz);
    }

    // A variant without a register file sends nothing, and the converter keeps the registers it
    // has.
    void loadVariant(Session &boards, const std::string &name) {
        const std::uint32_t converter = boards.converterHandle();
        for (const SweepVariant &v : plan_.variants) {
            if (v.name != name || v.registerFile.empty()) continue;
            const std::int32_t s = omraWriteFileToReg(&converter, v.registerFile.c_str());
            if (s != OMRA_OK)
                throw MeasurementError(s, "omraWriteFileToReg", "variant " + name + ": replaying " + v.registerFile + " failed");
        }
    }

    // Without a list of rates the clock is left alone. The rate is passed in whole kHz: 122880000
    // Hz goes out as 122880.
    void setRate(Session &boards, double rateHz) {
        if (plan_.ratesHz.empty()) return;
        const std::int32_t s = omraSetVraxDfsClock(boards.fpgaHandle(), 0, plan_.clockTable.c_str(),
                                                   std::uint32_t(rateHz / 1000), 0);
        if (s != OMRA_OK)
            throw MeasurementError(s, "omraSetVraxDfsClock",
                                   "programming the sampling clock for " + std::to_string(rateHz) + " Hz from " +
                                       plan_.clockTable + " failed");
    }

    analysis::SpectrumOptions spectrumFor(const SweepPoint &p) const {
        analysis::SpectrumOptions o;
        o.fsHz = p.fsHz;
        if (plan_.window == analysis::Window::None) o.finHz = p.finHz;
        o.resolutionBits = resolution_;
        o.encoding = plan_.encoding;
        o.window = plan_.window;
        o.harmonics = plan_.harmonics;
        return o;
    }

    void capture(Session &boards, std::vector<std::uint16_t> (&data)[2]) {
        CaptureSettings settings;
        settings.samples = plan_.samples;
        settings.port = plan_.port;
        settings.lvdsMode = plan_.lvdsMode;
        settings.reverseBits = plan_.reverseBits;
        try {
            boards.capture(settings, data[0], data[1]);
        } catch (const SessionError &e) {
            throw measurementError(e);
        }
    }

    analysis::SpectrumResult analyse(const std::vector<std::uint16_t> &codes, const analysis::SpectrumOptions &o) {
        try {
            return analyzer_.analyze(std::span<const std::uint16_t>(codes), o);
        } catch (const analysis::AnalysisError &e) {
            throw MeasurementError(e.status(), "analysis", e.what());
        }
    }

    // A row into the run, the results file (trial means) and the tidy table.
    void keep(const SweepResult &r, const std::vector<analysis::SpectrumResult> &trials) {
        run_.results.push_back(r);
        if (!options_.resultsPath.empty()) {
            // The averaging treats FFTResults as 16 doubles in a row from Fin, so its layout and
            // this loop have to change together. The sum starts from zeros, and each trial adds
            // its share.
            FFTResults mean{};
            double *m = &mean.Fin;
            for (const auto &t : trials) {
                const FFTResults one = t.record();
                const double *o = &one.Fin;
                for (int i = 0; i < 16; ++i) m[i] += o[i] / double(trials.size());
            }
            const SweepPoint &p = r.point;
            const std::string name = plan_.deviceName + "_p" + std::to_string(p.index) +
                                     (plan_.channels.size() > 1 ? "_ch" + std::to_string(r.channel) : "");
            char header[200];
            std::snprintf(header, sizeof header, "sweep point %u: variant %s, Fs %.6g MHz, Fin %.6g MHz, %.2f dBFS",
                          p.index, p.variant.c_str(), p.fsHz / 1e6, p.finHz / 1e6, p.levelDbfs);
            appendResultsRow(options_.resultsPath, name, r.channel == plan_.channels[0] ? header : "", mean);
        }
        if (!options_.tablePath.empty()) {
            // Opened, written and flushed for each row, so what was measured is in the file when
            // the sweep ends early. A failed open shows up in the flush() check as well.
            std::ofstream out(options_.tablePath, std::ios::app);
            out << sweepTableRow(r) << '\n';
            if (!out.flush())
                throw MeasurementError(EIO, "writeSweepTable", "cannot append to " + options_.tablePath);
        }
    }

    const SweepPlan &plan_;
    const SweepOptions &options_;
    const SweepCallbacks &callbacks_;
    SweepRun run_;
    unsigned resolution_ = 0;
    analysis::Analyzer analyzer_;
};

}  // namespace

SweepRun runSweep(const SweepPlan &plan, const SweepOptions &options, const SweepCallbacks &callbacks) {
    return Sweep(plan, options, callbacks).run();
}

}  // namespace omra::measurement

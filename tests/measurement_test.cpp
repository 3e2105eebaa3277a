// The measurement end to end: a test-settings file, real captures on the
// simulated bench, the analysis and the results rows. Every figure is known
// by how the simulated converter was built.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "omra/measurement.hpp"
#include "sim/signal_source.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

namespace ms = omra::measurement;
namespace an = omra::analysis;

// SNR in dB of a full-scale sine when quantisation is the sole noise: 12 bits give 6.02 x 12 +
// 1.76 = 74.0 dB, 16 bits give 98.08 dB. It holds only for an input close to full scale.
double idealSnr(unsigned bits) { return 6.02 * bits + 1.76; }

class Measurement : public BenchTest {
protected:
    ScopedTempDir dir;  // the captures' trace file and the test's files land here

    // A single-channel test of `bits` on the converter the device type names.
    ms::TestSettings settings(unsigned bits, std::uint32_t samples = 8192) {
        // The values are positional, so they must keep the member order of StoreSettings. The
        // defaults are 10 MHz sampling, a 1 MHz input, coherent sampling and one trial; a test
        // then overwrites single members by name.
        ms::TestSettings s;
        s.deviceName = "ADC";
        s.values = StoreSettings{std::int32_t(bits), 10000000, 1000000, std::int32_t(samples), 0, 0, 1, 0, 0, 1, 0};
        return s;
    }

    // The bench's converter: level, and what setConverter would make of it.
    void converter(const SimulatedConverter &c, double level = 0.9) {
        // The level is a fraction of full scale. Tests that work out an expected SNR repeat the
        // default 0.9 in their own formula, so a change here must be made there too.
        for (auto &t : parts().source->tone) t.level = level;
        sim::applyConverter(*parts().source, c);
    }

    // Plans the test, then lets the callback tune the bench to the plan rather than to the
    // settings. That matters because a coherent plan moves a frequency: 1 MHz asked for with 4096
    // samples becomes 0.9985 MHz, and a tone left at 1 MHz would no longer fall on a bin.
    ms::TestRun run(const ms::TestSettings &s, ms::TestOptions options = {}) {
        ms::TestPlan plan = ms::planTest(s, options);
        ms::TestCallbacks callbacks;
        callbacks.beforeCaptures = [this, options](const ms::TestPlan &p, std::uint8_t deviceType) {
            parts().source->deviceType = deviceType;
            parts().source->lvdsMode = options.lvdsMode;
            for (auto &t : parts().source->tone) t.frequencyHz = p.finHz;
            parts().fpga->sampleRateHz = p.fsHz;
        };
        return ms::runTest(plan, options, callbacks);
    }

    // Returns a reference into the run, so a caller that passes a temporary must copy the result
    // in the same statement, as `const auto m = only(run(...))` does. The expectation does not
    // stop the test; with no rows it is at(0) that throws.
    const an::SpectrumResult &only(const ms::TestRun &r) {
        EXPECT_EQ(1u, r.rows.size());
        return r.rows.at(0).result;
    }
};

// ---- dynamic figures through a capture ------------------------------------------

struct IdealCase {
    unsigned bits;
    std::uint8_t deviceType;
};

class IdealCapture : public Measurement, public ::testing::WithParamInterface<IdealCase> {};

TEST_P(IdealCapture, SnrIsTheQuantisationLimit) {
    const auto &c = GetParam();
    // A converter with no noise or distortion leaves quantisation as the only error. The level
    // stays a hair under full scale: 20 log10(0.999) = -0.009 dB, which is the -0.01 dBFS expected
    // below and too little to disturb the SNR formula.
    converter({}, 0.999);
    ms::TestOptions options;
    options.deviceType = c.deviceType;
    const auto r = run(settings(c.bits, 65536), options);
    const auto &m = only(r);
    EXPECT_NEAR(idealSnr(c.bits), m.snrDbfs, 0.2);
    EXPECT_NEAR(-0.01, m.vinDbfs, 0.02);
    EXPECT_TRUE(m.coherent);
}

INSTANTIATE_TEST_SUITE_P(Widths, IdealCapture,
                         ::testing::Values(IdealCase{8, 1}, IdealCase{10, 15}, IdealCase{11, 41},
                                           IdealCase{12, 17}, IdealCase{14, 29}, IdealCase{16, 33}),
                         [](const auto &info) { return std::to_string(info.param.bits) + "bits"; });

TEST_F(Measurement, InjectedHarmonicsReadAtTheirLevelAlsoWhenFolded) {
    // Fin at 0.3 Fs: H2 at 0.6 Fs folds to 0.4 Fs, H3 at 0.9 Fs to 0.1 Fs.
    auto s = settings(14, 16384);
    // Other than the 1 MHz default, this input puts the second and third harmonics above Fs / 2 =
    // 5 MHz, so both have to be found at their folded places.
    s.values.Fin = 3000000;
    converter({.harmonics = {{2, -70}, {3, -75}, {5, -82}}, .noiseRmsLsb = 0.3});
    ms::TestOptions options;
    options.deviceType = 29;
    const auto m = only(run(s, options));
    ASSERT_NE(nullptr, m.harmonic(2));
    EXPECT_NEAR(-70, m.harmonic(2)->dbc, 0.1);
    EXPECT_NEAR(-75, m.harmonic(3)->dbc, 0.1);
    EXPECT_NEAR(-82, m.harmonic(5)->dbc, 0.1);
    // The plan shifts Fin to a coherent bin, and each harmonic shifts by its order times as much.
    // Bins are 10 MHz / 16384 = 610 Hz apart, so 10 kHz leaves about 16 bins of room.
    EXPECT_NEAR(0.4e7, m.harmonic(2)->foldedHz, 1e4);
    EXPECT_NEAR(0.1e7, m.harmonic(3)->foldedHz, 1e4);
    // frequencyHz is the harmonic's place before folding, 3 x 3 MHz = 9 MHz, while foldedHz is
    // where it shows in the spectrum, 10 - 9 = 1 MHz.
    EXPECT_NEAR(0.9e7, m.harmonic(3)->frequencyHz, 1e4);
    // THD is their power sum; the largest of them is the worst spur.
    const double thd = 10 * std::log10(std::pow(10, -7.0) + std::pow(10, -7.5) + std::pow(10, -8.2));
    // The powers add as 1e-7 + 3.16e-8 + 0.63e-8 = 1.379e-7, which is about -68.6 dBc.
    EXPECT_NEAR(thd, m.thdDbc, 0.1);
    EXPECT_NEAR(70, m.sfdrDbc, 0.1);
}

TEST_F(Measurement, NoiseOfKnownSpreadGivesItsSnr) {
    converter({.noiseRmsLsb = 4.0});
    const auto m = only(run(settings(12, 16384)));
    // Half the span of a 12-bit converter is 2048 codes, so a level of 0.9 is a sine of 1843.2 LSB
    // amplitude.
    const double amplitude = 0.9 * 2048;
    // Signal power is amplitude squared over 2; noise power is the spread squared, 16, plus 1/12
    // LSB squared for quantisation. That gives 1698693 / 16.083, or 50.2 dB.
    const double snr = 10 * std::log10(amplitude * amplitude / 2 / (16.0 + 1.0 / 12));
    EXPECT_NEAR(snr, m.snrDbc, 0.15);
    // Noise only: SINAD is SNR, ENOB follows it.
    EXPECT_NEAR(m.snrDbc, m.sinadDbc, 0.05);
    // ENOB is idealSnr solved for the bits: (50.2 - 1.76) / 6.02 is about 8.05 of the converter's
    // 12 bits.
    EXPECT_NEAR((m.sinadDbc - 1.76) / 6.02, m.enob, 1e-9);
}

TEST_F(Measurement, WindowedNonCoherentToneAgreesWithTheCoherentOne) {
    converter({.harmonics = {{3, -72}}, .noiseRmsLsb = 1.0});
    const auto coherent = only(run(settings(12, 16384)));
    auto s = settings(12, 16384);
    // With coherency off the plan keeps Fin as asked, so the tone stays between bins: 1318054 Hz /
    // 610.35 Hz = 2159.5. This is the worst place for leakage.
    s.values.Coherency = 0;
    s.values.Fin = 1318054;  // half-way between two bins
    const auto windowed = only(run(s));
    EXPECT_FALSE(windowed.coherent);
    EXPECT_EQ(an::Window::BlackmanHarris4, windowed.window);
    EXPECT_NEAR(coherent.snrDbc, windowed.snrDbc, 0.3);
    EXPECT_NEAR(coherent.harmonic(3)->dbc, windowed.harmonic(3)->dbc, 0.3);
    // The nearest bin centre is 305 Hz away, so a tolerance of 50 Hz passes only if the frequency
    // is worked out between the bins.
    EXPECT_NEAR(1318054, windowed.finHz, 50);
}

TEST_F(Measurement, NonCoherentTestTakesAWindowGoodEnoughForTheResolution) {
    // Half-way between bins, Blackman-Harris 4 leaks above a 16-bit noise.
    converter({.noiseRmsLsb = 0.5});
    auto s = settings(16, 16384);
    s.values.Coherency = 0;
    s.values.Fin = 1318054;
    ms::TestOptions options;
    options.deviceType = 33;  // a 16-bit converter
    // No window is set in the options yet, so the choice is left to the measurement.
    const auto chosen = run(s, options);
    EXPECT_EQ(an::Window::BlackmanHarris7, only(chosen).window);
    EXPECT_FALSE(only(chosen).has(an::Warning::WindowLeakage));
    // A window set in the options takes the place of the automatic choice. The result is still
    // delivered, and the warning is what tells the reader that leakage limits it.
    options.window = an::Window::BlackmanHarris4;
    const auto given = run(s, options);
    EXPECT_TRUE(only(given).has(an::Warning::WindowLeakage));
}

TEST_F(Measurement, DcOffsetLeavesTheSnrAlone) {
    converter({.noiseRmsLsb = 1.0});
    const auto centred = only(run(settings(12, 16384)));
    // The offset must not make the signal clip, which would add distortion: 1843.2 + 137.4 =
    // 1980.6 LSB from the centre stays inside the 2047 available. The noise is named again because
    // each call builds a fresh converter description.
    converter({.noiseRmsLsb = 1.0, .offsetLsb = 137.4});
    const auto moved = only(run(settings(12, 16384)));
    EXPECT_NEAR(centred.snrDbc, moved.snrDbc, 0.1);
    EXPECT_NEAR(centred.vinDbfs, moved.vinDbfs, 0.01);
}

TEST_F(Measurement, TwosComplementCodesReadAsTheSameSignal) {
    converter({.noiseRmsLsb = 0.7});
    const auto offset = only(run(settings(12)));
    converter({.noiseRmsLsb = 0.7, .twosComplement = true});
    parts().capture->nextSample = 0;  // the very samples again, noise and all
    auto s = settings(12);
    s.values.DataEncoding = 1;
    const auto twos = only(run(s));
    // So tight a tolerance holds only because both runs see identical noise. With fresh noise the
    // two SNR figures would differ far more than 1e-6 dB.
    EXPECT_NEAR(offset.snrDbc, twos.snrDbc, 1e-6);
    EXPECT_NEAR(offset.vinDbfs, twos.vinDbfs, 1e-6);
}

// ---- static linearity of a real capture ------------------------------------------

TEST_F(Measurement, HistogramRecoversTheDnlPatternMissingCodeAndBow) {
    // A 10-bit converter, slightly overdriven, at a frequency that sweeps
    // every phase; codes 0, 1 of every two are 0.25 LSB wide and narrow.
    converter({.inlBowLsb = 1.5, .dnlPatternLsb = {0.25, -0.25}, .missingCodes = {301}}, 1.01);
    // This test captures through the C interface and has no plan, so nothing tunes the bench for
    // it: the device type and the tone are set by hand. Type 15 must match the one passed to the
    // acquisition below.
    parts().source->deviceType = 15;
    for (auto &t : parts().source->tone) t.frequencyHz = 1318317.4321;
    // 1048576 samples average 1024 hits per code, but a sine passes mid-scale fastest: about
    // 1048576 / (pi x 517) = 645 hits there. Fewer samples would blur the widths beyond the 0.06
    // LSB allowed below.
    const std::uint32_t n = 1 << 20;
    std::vector<std::uint16_t> ch0(n), ch1(n);
    // The lambda returns a status, and GoogleTest's ASSERT macros compile only in functions that
    // return void. So the search inside uses EXPECT, and the fatal check is made out here on the
    // returned value.
    ASSERT_EQ(0, ([&] {
                  std::uint32_t fpga = 0, converterHandle = 0;
                  void *fifo = nullptr;
                  std::uint8_t type = 0;
                  EXPECT_EQ(0, omraSearchBoard(&fpga, &fifo, &converterHandle, &type));
                  // The status is kept until the board is closed, so a failed acquisition leaves
                  // no handle open when the assertion ends the test.
                  const auto s = omraSetVraxAcquisitionMode(fpga, fifo, n, 0, 0, 0, 15, ch0.data(), ch1.data());
                  omraCloseBoard(fpga, fifo, converterHandle);
                  return s;
              }()));
    const auto r = an::linearity(std::span<const std::uint16_t>(ch0), 10);
    EXPECT_EQ(std::vector<unsigned>{301}, r.missingCodes);
    // A code without hits has width 0, so its DNL is exactly 0 - 1 = -1. By the pattern code 301
    // would be 0.75 LSB wide and 302 would be 1.25; together they make 2.0 LSB for code 302, a DNL
    // of +1.
    EXPECT_NEAR(-1.0, r.dnl.at(301), 1e-9);
    // The missing code (a narrow one) gave its span to the wide code above it.
    EXPECT_NEAR(1.0, r.dnl.at(302), 0.06);
    // Even codes take the first entry of the pattern and odd codes the second, so each code listed
    // must be even. It must also keep clear of 301 and 302, whose widths the missing code changes.
    for (unsigned code : {100u, 250u, 512u, 700u, 900u}) {
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_NEAR(0.25, r.dnl.at(code), 0.06);
        EXPECT_NEAR(-0.25, r.dnl.at(code + 1), 0.06);
    }
    // The bow on top of the pattern's own 0.25 LSB saw-tooth.
    EXPECT_NEAR(1.5, r.inl.at(512), 0.3);
    // The bow is greatest at mid-scale and has nearly vanished this close to the end of the range.
    EXPECT_NEAR(0.0, r.inl.at(20), 0.35);
}

// ---- a test from its settings file ------------------------------------------------

std::vector<std::string> lines(const std::string &path) {
    // A file that cannot be opened gives an empty list, so a caller sees a wrong line count rather
    // than an error.
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// An empty field between two tabs is kept, but one after the last tab is lost: "a\tb\t" gives two
// fields. The count of 17 below therefore relies on the last column being filled.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
    return out;
}

TEST_F(Measurement, SettingsFileGivesOneRowPerTrialAfterItsLineHeader) {
    auto s = settings(12, 4096);
    s.deviceName = "AD9999";
    s.lineHeader = "lot-7";
    s.values.NumberOfTrials = 3;
    s.values.StoreToFile = 1;
    s.filePath = "samples";
    s.comments = "room temperature";
    ms::writeTestSettings("test.set", s);
    converter({.noiseRmsLsb = 0.5});

    ms::TestOptions options;
    options.resultsPath = "results.txt";
    std::vector<unsigned> seen;
    ms::TestCallbacks callbacks;
    callbacks.beforeCaptures = [this](const ms::TestPlan &p, std::uint8_t) {
        for (auto &t : parts().source->tone) t.frequencyHz = p.finHz;
        parts().fpga->sampleRateHz = p.fsHz;
    };
    // The rows passed here are those of the trial just ended, not all so far: the size is still 1
    // on the third trial, when the results file holds three.
    callbacks.afterTrial = [&](const ms::TrialProgress &t) {
        seen.push_back(t.trial);
        EXPECT_EQ(3u, t.trials);
        EXPECT_EQ(1u, t.rows->size());
    };
    const auto r = ms::runTestFile("test.set", options, callbacks);
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), seen);

    const auto file = lines("results.txt");
    // Two heading lines, the line header, then one row for each of the three trials.
    ASSERT_EQ(6u, file.size());
    EXPECT_EQ("Name\tFin", file[0].substr(0, 8));
    EXPECT_EQ("lot-7", file[2]);
    // The coherent input nearest 1 MHz for 4096 samples at 10 MHz: 409 periods.
    EXPECT_EQ(409u, r.plan.cycles);
    for (int i = 3; i < 6; ++i) {
        const auto f = fields(file[std::size_t(i)]);
        ASSERT_EQ(17u, f.size());
        EXPECT_EQ("AD9999", f[0]);
        EXPECT_EQ("1.00", f[1]);  // 409 x 10 MHz / 4096 = 0.9985 MHz
        EXPECT_EQ("10.00", f[2]);
        // 20 log10(0.9) = -0.915 dBFS.
        EXPECT_NEAR(-0.92, std::stod(f[3]), 0.02);
        // The noise is 0.5 squared plus 1/12, that is 0.333 LSB squared, so 1698693 / 0.333 gives
        // about 67.1 dB.
        EXPECT_NEAR(10 * std::log10(std::pow(0.9 * 2048, 2) / 2 / (0.25 + 1.0 / 12)), std::stod(f[6]), 0.3);
    }
    // Each trial's samples, as the capture gave them.
    ASSERT_EQ(6u, r.storedFiles.size());
    // Both channels are stored for each trial, in the order trial 1 ch0, trial 1 ch1, trial 2 ch0
    // and so on, so index 4 is trial 3, ch0. Comparing paths instead of strings accepts either
    // separator on Windows.
    EXPECT_EQ(std::filesystem::path("samples/AD9999_trial3_ch0.txt"), std::filesystem::path(r.storedFiles[4]));
    // lastCapture holds the final trial alone, so only a file of trial 3 can match it.
    EXPECT_EQ(ms::readSampleFile(r.storedFiles[4]), r.lastCapture[0]);
    EXPECT_EQ(4096u, lines(r.storedFiles[1]).size());
}

TEST_F(Measurement, AveragedTrialsOfBothChannelsGiveARowEach) {
    auto s = settings(12, 4096);
    s.values.DataStream = 2;
    s.values.EnableFftAveraging = 1;
    s.values.NumberOfTrials = 4;
    converter({.noiseRmsLsb = 2.0});
    ms::TestOptions options;
    options.deviceType = 51;  // a two-channel 12-bit converter
    options.resultsPath = "results.txt";
    const auto r = run(s, options);
    ASSERT_EQ(2u, r.rows.size());
    EXPECT_EQ("ADC_ch0", r.rows[0].name);
    EXPECT_EQ("ADC_ch1", r.rows[1].name);
    for (const auto &row : r.rows) {
        // An averaged row belongs to no single trial and carries 0; captures says how many trials
        // went into it.
        EXPECT_EQ(0u, row.trial);
        EXPECT_EQ(4u, row.result.captures);
    }
    const auto file = lines("results.txt");
    ASSERT_EQ(4u, file.size());  // no line header: none was set
    EXPECT_EQ("ADC_ch1", fields(file[3])[0]);
}

struct StopCase {
    const char *name;
    bool averaged;
    std::size_t rows;  // rows kept after a stop before trial 3 of 5
};

class StoppedTest : public Measurement, public ::testing::WithParamInterface<StopCase> {};

// A stop keeps what the trials before it gave and closes the boards; an
// average of fewer trials than planned is no row.
TEST_P(StoppedTest, KeepsTheRowsSoFarAndClosesTheBoards) {
    auto s = settings(12, 4096);
    s.values.NumberOfTrials = 5;
    s.values.EnableFftAveraging = GetParam().averaged ? 1 : 0;
    converter({.noiseRmsLsb = 0.5});
    ms::TestOptions options;
    options.resultsPath = "results.txt";
    unsigned done = 0;
    ms::TestCallbacks callbacks;
    callbacks.afterTrial = [&](const ms::TrialProgress &t) { done = t.trial; };
    // It turns true once trial 2 has reported, so the stop is seen before trial 3 starts. The
    // capture count of 2 below proves that no third acquisition was begun.
    callbacks.stopRequested = [&] { return done == 2; };
    const auto r = ms::runTest(ms::planTest(s, options), options, callbacks);
    EXPECT_TRUE(r.stopped());
    EXPECT_EQ(2u, r.trialsDone);
    EXPECT_EQ(2u, parts().capture->captures.size());
    EXPECT_EQ(GetParam().rows, r.rows.size());
    // A stopped average may leave no results file at all, which counts as no rows. Otherwise the
    // two heading lines are taken off.
    const std::size_t fileRows = std::filesystem::exists("results.txt") ? lines("results.txt").size() - 2 : 0;
    EXPECT_EQ(GetParam().rows, fileRows);
    EXPECT_EQ(0u, bench().openHandles());
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedTest,
                         ::testing::Values(StopCase{"RowPerTrial", false, 2}, StopCase{"Averaged", true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Measurement, ATestNeverAskedToStopRunsEveryTrial) {
    auto s = settings(12, 4096);
    s.values.NumberOfTrials = 3;
    ms::TestCallbacks callbacks;
    callbacks.stopRequested = [] { return false; };
    const auto r = ms::runTest(ms::planTest(s, {}), {}, callbacks);
    EXPECT_FALSE(r.stopped());
    EXPECT_EQ(3u, r.trialsDone);
    EXPECT_EQ(3u, r.rows.size());
}

TEST_F(Measurement, ChannelOneOfAOneChannelConverterIsRefusedBeforeAnyCapture) {
    auto s = settings(12, 4096);
    s.values.DataStream = 1;
    try {
        run(s);  // device type 27 fills DataCh0 alone
        FAIL() << "accepted";
    } catch (const ms::MeasurementError &e) {
        EXPECT_EQ(OMRA_ERR_TEST_SETTINGS, e.status());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("device type 27")) << e.what();
    }
    // The refusal must come before the hardware acquires anything, and the exception must still
    // leave the board closed.
    EXPECT_TRUE(parts().capture->captures.empty());
    EXPECT_EQ(0u, bench().openHandles());
}

TEST_F(Measurement, FixedInputFrequencyMovesTheSamplingRate) {
    auto s = settings(12, 4096);
    // By default Fs stays and Fin moves, to 409 x 10 MHz / 4096 = 998535 Hz. With 1 here Fin stays
    // at 1 MHz and Fs moves to 1 MHz x 4096 / 409, about 10.01467 MHz; both ways fit 409 periods
    // into the capture.
    s.values.FixedParameter = 1;
    converter({.noiseRmsLsb = 0.5});
    const auto r = run(s);
    EXPECT_DOUBLE_EQ(1e6, r.plan.finHz);
    EXPECT_NEAR(1e6 * 4096 / 409, r.plan.fsHz, 1e-6);
    EXPECT_TRUE(only(r).coherent);
    EXPECT_NEAR(1e6, only(r).finHz, 1);
}

TEST_F(Measurement, ASearchWithoutAReadyBoardEndsTheTest) {
    parts().status->statusByte = 0x3B;  // bit 2 low: not ready
    // The inner handler checks the status and the step, then throws again so that EXPECT_THROW
    // sees the exception. If nothing were thrown, the handler's checks would be skipped and
    // EXPECT_THROW would report it.
    EXPECT_THROW(
        {
            try {
                run(settings(12, 4096));
            } catch (const ms::MeasurementError &e) {
                EXPECT_EQ(OMRA_ERR_BOARD_NOT_READY, e.status());
                EXPECT_EQ("omraSearchBoard", e.step());
                throw;
            }
        },
        ms::MeasurementError);
    EXPECT_EQ(0u, bench().openHandles());
}

// ---- what the settings mean -------------------------------------------------------

struct BadSetting {
    // The text the error message must contain; it also becomes part of the test's name.
    const char *name;
    void (*spoil)(StoreSettings &);
};

class SettingsMeaning : public ::testing::TestWithParam<BadSetting> {};

TEST_P(SettingsMeaning, AValueWithoutMeaningIsRefusedByName) {
    ms::TestSettings s;
    s.values = StoreSettings{12, 10000000, 1000000, 4096, 0, 0, 1, 0, 0, 1, 0};
    // Shows that the settings are valid before one value is spoiled, so the refusal below can come
    // only from that value.
    EXPECT_NO_THROW(ms::planTest(s));
    GetParam().spoil(s.values);
    try {
        ms::planTest(s);
        FAIL() << "accepted";
    } catch (const ms::MeasurementError &e) {
        EXPECT_EQ(OMRA_ERR_TEST_SETTINGS, e.status());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(GetParam().name)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsMeaning,
    ::testing::Values(BadSetting{"Resolution", [](StoreSettings &v) { v.Resolution = 0; }},
                      BadSetting{"Resolution", [](StoreSettings &v) { v.Resolution = 17; }},
                      BadSetting{"Fs", [](StoreSettings &v) { v.Fs = 0; }},
                      BadSetting{"Fin", [](StoreSettings &v) { v.Fin = 0; }},
                      BadSetting{"Number of samples", [](StoreSettings &v) { v.NumberOfSamples = 3; }},
                      BadSetting{"Number of samples", [](StoreSettings &v) { v.NumberOfSamples = 4194305; }},
                      BadSetting{"Data stream", [](StoreSettings &v) { v.DataStream = 3; }},
                      BadSetting{"Data encoding", [](StoreSettings &v) { v.DataEncoding = -1; }},
                      BadSetting{"Coherency", [](StoreSettings &v) { v.Coherency = 2; }},
                      BadSetting{"Fixed parameter", [](StoreSettings &v) { v.FixedParameter = 2; }},
                      BadSetting{"Enable FFT averaging", [](StoreSettings &v) { v.EnableFftAveraging = 5; }},
                      BadSetting{"Number of trials", [](StoreSettings &v) { v.NumberOfTrials = 0; }},
                      BadSetting{"Store to file", [](StoreSettings &v) { v.StoreToFile = 2; }},
                      // Too few samples for any cycle count that keeps the harmonics apart.
                      BadSetting{"Number of samples", [](StoreSettings &v) {
                                     v.NumberOfSamples = 14;
                                     v.Coherency = 1;
                                 }},
                      // No folder to store in: the restore export drops a path that is too long.
                      BadSetting{"File path", [](StoreSettings &v) { v.StoreToFile = 1; }}),
    [](const auto &info) {
        // GoogleTest needs unique names made of letters, digits and underscores. The index tells
        // apart cases that share a setting, and spaces are replaced: the fifth case becomes
        // "4_Number_of_samples".
        std::string name = std::to_string(info.index) + "_" + info.param.name;
        for (char &c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(SettingsMeaning, FsAndFinAboveTwoGigahertzKeepTheirUnsignedValue) {
    ms::TestSettings s;
    // The members are signed 32-bit, so 3000000000 is stored as -1294967296, and the plan must
    // read the same bits as unsigned. Coherency is 0 so that Fin is not moved and can be compared
    // exactly.
    s.values = StoreSettings{12, std::int32_t(3000000000u), std::int32_t(2500000000u), 4096, 0, 0, 0, 0, 0, 1, 0};
    const auto p = ms::planTest(s);
    EXPECT_DOUBLE_EQ(3e9, p.fsHz);
    EXPECT_DOUBLE_EQ(2.5e9, p.finHz);
}

// ---- sample files ------------------------------------------------------------------

TEST(SampleFile, ReadsWhatTheExportWritesAndNamesABadLine) {
    TempDir dir;
    // Includes both ends of the 16-bit range; 65536, the first value beyond it, is among the
    // refused texts below.
    const std::vector<std::uint16_t> codes{0, 65535, 1234, 7};
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(dir.file("a.txt").c_str(), dir.file("b.txt").c_str(),
                                                std::uint32_t(codes.size()), codes.data(), codes.data()));
    EXPECT_EQ(codes, ms::readSampleFile(dir.file("a.txt")));

    struct Bad {
        const char *text;
        const char *line;
    };
    for (const Bad &b : {Bad{"1\n2\nx\n", "line 3"}, Bad{"1\n65536\n", "line 2"}, Bad{"5\n\n6\n", "line 3"},
                         Bad{"-1\n", "line 1"}, Bad{"12 \n", "line 1"}, Bad{"", "no codes"}}) {
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the file before it is read. Binary mode keeps the line ends exactly as given.
        std::ofstream(dir.file("bad.txt"), std::ios::binary) << b.text;
        try {
            ms::readSampleFile(dir.file("bad.txt"));
            ADD_FAILURE() << "accepted " << b.text;
        } catch (const ms::MeasurementError &e) {
            EXPECT_EQ(OMRA_ERR_SAMPLE_FILE, e.status());
            EXPECT_NE(std::string::npos, std::string(e.what()).find(b.line)) << e.what();
        }
    }
    // Windows line ends and a blank last line are fine.
    std::ofstream(dir.file("crlf.txt"), std::ios::binary) << "3\r\n4\r\n\r\n";
    EXPECT_EQ((std::vector<std::uint16_t>{3, 4}), ms::readSampleFile(dir.file("crlf.txt")));
    try {
        ms::readSampleFile(dir.file("none.txt"));
        ADD_FAILURE();
    } catch (const ms::MeasurementError &e) {
        // A file that cannot be found reports the system's errno value, not the status used for
        // bad contents.
        EXPECT_EQ(ENOENT, e.status());
    }
}

}  // namespace
}  // namespace omra::testing

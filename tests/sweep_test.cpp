// Sweeps end to end on the simulated bench with the simulated generator: the
// same SCPI path as a lab bench, curves whose shape is known from the
// simulated converter, limits, faults of the generator, stop and resume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "omra/bench.hpp"
#include "omra/instruments.hpp"
#include "omra/platform.hpp"
#include "omra/session.hpp"
#include "omra/simulated_bench.hpp"
#include "omra/simulated_generator.hpp"
#include "omra/sweep.hpp"
#include "temp_dir.hpp"

#ifdef OMRA_TESTS_WITH_TIRPC
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_clnt.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace omra::testing {
namespace {

namespace ms = omra::measurement;
namespace in = omra::instruments;

// A host has one portmapper registration of the VXI-11 core channel, so the
// tests that serve or expect it take this lock for their whole run: suites of
// two builds on one host then take turns (CTest's resource lock covers one
// ctest run alone).
class HostVxi11Lock {
public:
    // Waits here until the holder of the lock, in this or another process, lets it go. If the lock
    // file cannot be opened, fd_ stays -1 and the test runs without the lock. flock belongs to the
    // open file, so a second object in the same process would open the file anew and wait for the
    // first one.
    HostVxi11Lock() {
#ifndef _WIN32
        const auto path = std::filesystem::temp_directory_path() / "omra-vxi11-core-channel.lock";
        // O_CLOEXEC keeps a child program from inheriting the descriptor, which would hold the
        // lock beyond the life of this object.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
#endif
    }
    ~HostVxi11Lock() {
#ifndef _WIN32
        // Closing the descriptor releases the lock. The file itself stays, so that later runs lock
        // the same one.
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    // A copy would close the same descriptor again, and the first of the two to go would give up
    // the lock early.
    HostVxi11Lock(const HostVxi11Lock &) = delete;
    HostVxi11Lock &operator=(const HostVxi11Lock &) = delete;

private:
    int fd_ = -1;
};

// Binds a simulated platform for each test and puts a simulated generator on its bench. Tests set
// the converter and the faults first, then run a plan made by plan(), and read the results along
// with the generator's state and command log.
class Sweep : public ::testing::Test {
protected:
    Sweep() {
        // The platform comes first: the bench is looked up in the bound platform, and the
        // generator is built on that bench.
        EXPECT_EQ(0, bindPlatform(onEmulator() ? "ftdi-emu" : "sim"));
        bench = boundSimulatedBench();
#if defined(_WIN32) && !defined(_WIN64)
        // The exports run in omra.dll, over the stand-in device libraries:
        // they are given the bench bound here, the one the generator drives.
        attached.emplace(*static_cast<sim::SimBench *>(boundPlatformInstance()->platform().spi));
#endif
        generator = std::make_unique<SimulatedGenerator>(*bench);
    }
    ~Sweep() override {
        // The generator works on the bench of the bound platform, so it has to go before
        // unbindPlatform. Left to the member destructors it would go after it, since those run
        // once this body has ended.
        generator.reset();
#if defined(_WIN32) && !defined(_WIN64)
        attached.reset();
#endif
        unbindPlatform();
    }

    // A plan at `fs` (none: the plan gives rates) over the simulated generator, with `extra` lines.
    ms::SweepPlan plan(const std::string &extra, const std::string &fs = "100M") {
        // The extra lines come last, so a test can give a key again: the fault tests put
        // timeout_ms = 150 after the 2000 set here. Relative file names such as limits.txt are
        // looked up in the test's temporary directory, passed as the last argument.
        return ms::parseSweepPlan("generator = " + generatorAddress() + "\n" + (fs.empty() ? "" : "fs = " + fs + "\n") +
                                      "samples = 8192\ntimeout_ms = 2000\n" + extra,
                                  "plan", dir.path().string());
    }

    // The sample width of the device that the run found, so that the expected noise figures hold
    // for whichever converter is simulated.
    unsigned bits(const ms::SweepRun &run) { return sampleFormat(run.deviceType).width; }

    // The simulated generator's address: its raw socket, or its VXI-11 face once used.
    std::string generatorAddress() const { return vxi11 ? generator->vxi11Address() : generator->address(); }

    // From here on the generator is reached through its VXI-11 face. Where
    // that cannot be (no portmapper, a build without VXI-11) the test is
    // skipped, and fails where OMRA_REQUIRE_VXI11=1 (CI), except on Windows,
    // whose build has no VXI-11 by design. Called from SetUp.
    void useVxi11() {
#ifdef _WIN32
        GTEST_SKIP() << "the Windows build reaches instruments over tcp:// alone";
#endif
        // Taken before the registration is touched, and only once per fixture: a second lock would
        // wait for the first one, held by this very test.
        if (!hostLock) hostLock = std::make_unique<HostVxi11Lock>();
        std::string why = "this build has no VXI-11 (it was built without liblxi)";
        if (in::vxi11Available()) {
            try {
                generator->startVxi11();
                // Set only once the face has started, so that generatorAddress() does not hand out
                // an address that nobody serves.
                vxi11 = true;
                return;
            } catch (const std::runtime_error &e) {
                // The reason for the failed start becomes the text of the skip or of the failure
                // below.
                why = e.what();
            }
        }
        const char *required = std::getenv("OMRA_REQUIRE_VXI11");
        // FAIL returns from this function, so the skip below is reached only where VXI-11 is not
        // required. Either one, raised during SetUp, keeps the test body from running.
        if (required && std::string(required) == "1") FAIL() << why;
        GTEST_SKIP() << why;
    }

    // Declared first and so destroyed last: the generator has given up its registration before
    // another process gets the lock.
    std::unique_ptr<HostVxi11Lock> hostLock;
    ScopedTempDir dir;
    // Not owned. It points into the bound platform and has to be fetched again after each new
    // binding.
    SimulatedBench *bench = nullptr;
    std::unique_ptr<SimulatedGenerator> generator;
    // Chooses the address that generatorAddress() gives, and with it the way the plans reach the
    // generator.
    bool vxi11 = false;
#if defined(_WIN32) && !defined(_WIN64)
    std::optional<AttachedBench> attached;
#endif
};

// Quantisation and aperture jitter, powers added: SNR in dBc.
double jitterModelSnr(unsigned bits, double vinDbfs, double finHz, double jitterS) {
    // The ideal ratio of a full-scale sine, lowered by the distance to full scale. With 16 bits at
    // -1 dBFS: 96.32 + 1.76 - 1 = 97.08 dB.
    const double quantisation = 6.02 * bits + 1.76 + vinDbfs;
    // Jitter noise grows with the slope of the input and does not depend on its level. With 2 ps
    // at 10 MHz, 2 pi f t is 1.257e-4, which gives 78.0 dB; at 45 MHz it gives 65.0 dB.
    const double jitter = -20 * std::log10(2 * std::numbers::pi * finHz * jitterS);
    // Each ratio is turned into a noise power relative to the signal, and the two are added. The
    // sum is worse than either one alone; two equal ratios give 3 dB less.
    return -10 * std::log10(std::pow(10, -quantisation / 10) + std::pow(10, -jitter / 10));
}

TEST_F(Sweep, FrequencySweepFollowsTheJitterModel) {
    SimulatedConverter c;
    // With 2 ps the jitter sets clearly different limits across the sweep, about 70 dBc at 25 MHz
    // against 65 dBc at 45 MHz, so the fall from point to point stands out from the noise of a
    // capture.
    c.jitterRmsS = 2e-12;
    bench->setConverter(c);
    const auto run = ms::runSweep(plan("frequencies = 2M, 10M, 25M, 45M\nlevels = -1\n"));
    ASSERT_EQ(4u, run.results.size());
    // Infinity lets the first point pass the comparison with its predecessor.
    double previous = INFINITY;
    for (const auto &r : run.results) {
        const double snr = r.figure("snr_dbc").mean;
        // The model is given the measured level rather than the planned one, so a small level
        // error does not count as an SNR error.
        EXPECT_NEAR(jitterModelSnr(bits(run), r.figure("vin_dbfs").mean, r.point.finHz, 2e-12), snr, 0.6)
            << "at " << r.point.finHz << " Hz";
        EXPECT_LT(snr, previous);
        previous = snr;
        EXPECT_NEAR(-1, r.figure("vin_dbfs").mean, 0.1);
        // Each frequency is made coherent by the coherent helper, and the tone is found there.
        EXPECT_EQ(analysis::coherentFrequency(100e6, r.point.nominalFinHz, 8192).finHz, r.point.finHz);
        // The measured frequency is held to the coherent one, not to the round number of the plan,
        // from which it may differ by more than this 1 Hz.
        EXPECT_NEAR(r.point.finHz, r.figure("fin_measured_hz").mean, 1);
    }
    EXPECT_FALSE(generator->state().output) << "the output goes off after the sweep";
}

TEST_F(Sweep, LevelSweepGivesTheDynamicRangeSlopeThroughALevelError) {
    SimulatedConverter c;
    // Fixed noise of 3 LSB lies well above the quantisation noise and does not change with the
    // level, so SNR follows the level dB for dB.
    c.noiseRmsLsb = 3;
    bench->setConverter(c);
    SimulatedGeneratorFaults faults;
    faults.levelErrorDb = -2.5;  // a cable loss the level loop takes out
    generator->setFaults(faults);
    // The step of 12 dB from -50 to -2 gives -50, -38, -26, -14 and -2, with both ends included:
    // the five points expected below.
    const auto run = ms::runSweep(plan("frequencies = 7M\nlevels = range -50 -2 step 12\ntrials = 2\n"));
    ASSERT_EQ(5u, run.results.size());
    // Running sums for a least-squares line of SNR over the measured level.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &r : run.results) {
        const double vin = r.figure("vin_dbfs").mean, snr = r.figure("snr_dbc").mean;
        EXPECT_TRUE(r.levelSettled);
        // The settling capture came within 0.1 dB; the later trial adds its noise.
        EXPECT_NEAR(r.point.levelDbfs, vin, 0.15);
        EXPECT_NEAR(r.point.levelDbfs, r.figure("vin_dbfs").min, 0.25);
        // Full scale is 10 dBm at the converter, and the path loses 2.5 dB. The point at -26 dBFS
        // therefore needs 10 + 2.5 - 26 = -13.5 dBm.
        EXPECT_NEAR(10 + 2.5 + r.point.levelDbfs, r.generatorDbm, 0.15);
        EXPECT_LE(r.levelSettings, 3u);
        EXPECT_EQ(2u, r.trials);
        sx += vin, sy += snr, sxx += vin * vin, sxy += vin * snr;
    }
    EXPECT_GE(run.results[0].levelSettings, 2u) << "the first guess is off by the level error";
    const double n = double(run.results.size());
    // The slope of the fitted line: one dB more input has to give one dB more SNR.
    EXPECT_NEAR(1.0, (n * sxy - sx * sy) / (n * sxx - sx * sx), 0.02);
    // Full scale over the noise and quantisation: the dynamic range.
    const double half = std::ldexp(1.0, int(bits(run)) - 1);
    // Sine power over noise power, in LSB squared: half is the full-scale amplitude, 9 is the
    // square of the 3 LSB noise, and 1/12 is the quantisation noise. With 16 bits, half is 32768
    // and the result is 77.7 dB.
    const double expected = 10 * std::log10(half * half / 2 / (9 + 1.0 / 12));
    const auto charts = ms::sweepCharts(run);
    ASSERT_EQ(1u, charts.size());
    // The value is optional, so it has to be there before the next line dereferences it.
    ASSERT_TRUE(charts[0].dynamicRangeDb);
    EXPECT_NEAR(expected, *charts[0].dynamicRangeDb, 0.3);
}

// With 20 dB lost on the way, -1 dBFS would need 10 + 20 - 1 = 29 dBm, far above the ceiling of
// 12. The second level checks that a point out of reach does not spoil the one after it.
TEST_F(Sweep, ALevelOutOfReachStopsAtTheCeilingAndFailsThePoint) {
    SimulatedGeneratorFaults faults;
    faults.levelErrorDb = -20;  // a wrong attenuator in the path
    generator->setFaults(faults);
    const auto run = ms::runSweep(plan("frequencies = 7M\nlevels = -1, -30\nmax_level_dbm = 12\n"));
    ASSERT_EQ(2u, run.results.size());
    const auto &high = run.results[0], &low = run.results[1];
    EXPECT_FALSE(high.levelSettled);
    EXPECT_EQ(std::vector<std::string>{"level"}, high.failed);
    EXPECT_DOUBLE_EQ(12, high.generatorDbm) << "never above the ceiling";
    // 12 dBm less 20 dB of loss arrives as -8 dBm, which is 18 dB below the full scale of 10 dBm.
    EXPECT_NEAR(12 - 20 - 10, high.figure("vin_dbfs").mean, 0.1) << "measured where it ended";
    // Within reach again below the ceiling: 10 dBm full scale, 20 dB lost.
    EXPECT_TRUE(low.levelSettled);
    EXPECT_TRUE(low.pass);
    EXPECT_NEAR(10 + 20 - 30, low.generatorDbm, 0.15);
    // Looks at each level sent, not only at the last, so that an overshoot on the way to the final
    // setting would show too. After the four characters of the prefix, stod reads the number and
    // stops at the unit.
    for (const auto &c : generator->commands()) {
        if (c.rfind("POW ", 0) == 0) {
            EXPECT_LE(std::stod(c.substr(4)), 12) << c;
        }
    }
}

// The 2 ps of jitter put the SNR near 84, 72 and 65 dBc at 5, 20 and 45 MHz, so the limit of 66
// fails the last point alone. The run is then followed through the table, the report and the
// results file.
TEST_F(Sweep, LimitsFailTheOnePointOutsideThemAndTheReportSaysSo) {
    SimulatedConverter c;
    c.jitterRmsS = 2e-12;
    bench->setConverter(c);
    {
        // The inner block closes the file, and so writes it out, before the plan names it.
        std::ofstream limits(dir.path() / "limits.txt");
        // The two columns after the figure are its lowest and highest value, and a dash leaves
        // that side open. The words after them narrow the limit to certain points; the ranges
        // given here cover all three.
        limits << "# datasheet\nsnr_dbc 66 -\nsfdr_dbc 60 - fin 0 50M channel 0\n";
    }
    const std::string table = (dir.path() / "points.csv").string();
    ms::SweepOptions options;
    options.tablePath = table;
    options.resultsPath = (dir.path() / "results.txt").string();
    const auto run = ms::runSweep(plan("frequencies = 5M, 20M, 45M\nlimits = limits.txt\n"), options);
    ASSERT_EQ(3u, run.results.size());
    EXPECT_FALSE(run.passed());
    EXPECT_TRUE(run.results[0].pass);
    EXPECT_TRUE(run.results[1].pass);
    EXPECT_FALSE(run.results[2].pass);
    EXPECT_EQ(std::vector<std::string>{"snr_dbc"}, run.results[2].failed);

    const auto back = ms::readSweepTable(table);
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ(run.results[2].failed, back[2].failed);
    EXPECT_NEAR(run.results[1].figure("snr_dbc").mean, back[1].figure("snr_dbc").mean, 1e-6);
    // Compares the rows as written, so a column lost or changed by writing and reading back shows
    // up even where no figure is checked by itself.
    EXPECT_EQ(ms::sweepTableRow(run.results[1]), ms::sweepTableRow(back[1]));

    const std::string html = ms::sweepReportHtml(run);
    EXPECT_NE(std::string::npos, html.find("FAIL: 3 rows, 1 failing"));
    EXPECT_NE(std::string::npos, html.find("<svg"));
    // The failing point has a marker of its own class in the chart, apart from the verdict in the
    // text.
    EXPECT_NE(std::string::npos, html.find("class=\"fail\" cx="));
    EXPECT_EQ(std::string::npos, html.find("<script")) << "one self-contained, passive file";
    // A results row per point, each after its point's header line.
    const std::string rows = readText(options.resultsPath);
    EXPECT_NE(std::string::npos, rows.find("sweep point 3: variant default"));
    EXPECT_NE(std::string::npos, rows.find("sweep_p3"));
}

// One fault and the failure it has to cause. The members with defaults come last, so a table entry
// names them only where they differ.
struct FaultCase {
    const char *name;
    std::int32_t status;
    const char *command;  // the command the failure names
    const char *text;     // what the instrument said
    SimulatedGeneratorFaults faults;
    bool refused = false;  // nobody listens
    bool vxi11 = false;    // through the generator's VXI-11 face
};

class GeneratorFault : public Sweep, public ::testing::WithParamInterface<FaultCase> {
protected:
    // The face is started here and not in the constructor, because a skip takes effect on the test
    // body only when it is raised in SetUp.
    void SetUp() override {
        if (GetParam().vxi11) useVxi11();
    }
};

TEST_P(GeneratorFault, IsAClearFailureNamingTheCommand) {
    const FaultCase &f = GetParam();
    generator->setFaults(f.faults);
    // The short time-out keeps the time-out cases quick and lies below the 400 ms of the
    // slow_settling case. The plan is built while the generator still lives, as plan() asks it for
    // its address.
    ms::SweepPlan p = plan("frequencies = 5M\ntimeout_ms = 150\n");
    if (f.refused) {
        const std::string address = generatorAddress();
        generator.reset();  // its port is free again, and refuses (its VXI-11 registration is gone)
        p.generator = address;
    }
    try {
        ms::runSweep(p);
        FAIL() << "the sweep went on";
    } catch (const in::InstrumentError &e) {
        EXPECT_EQ(f.status, e.status()) << e.what();
        EXPECT_EQ(f.command, e.command()) << e.what();
        EXPECT_EQ(f.text, e.instrumentText());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(f.command)) << e.what();
        // A refused VXI-11 connection has wording of its own, checked on top of what both faces
        // share.
        if (f.refused && f.vxi11) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("no VXI-11 instrument answers")) << e.what();
        }
    }
}

// In the error_queue case the rejected command is POW 9 DBM: full scale at 10 dBm less the 1 dB of
// the default level, -1 dBFS. A change to either changes the text expected here.
const FaultCase generatorFaults[] = {
    {"timeout", OMRA_ERR_INSTRUMENT_TIMEOUT, "*OPC?", "", {0, 0, {}, true}},
    {"error_queue", OMRA_ERR_INSTRUMENT, "POW 9 DBM", "-222,\"Data out of range\"", {0, 0, {"POW"}, false}},
    {"refused", OMRA_ERR_INSTRUMENT, "connect", "", {}, true},
    // Settling longer than the time-out: the completion query never comes back in time.
    {"slow_settling", OMRA_ERR_INSTRUMENT_TIMEOUT, "*OPC?", "", {0, 400, {}, false}},
};

INSTANTIATE_TEST_SUITE_P(Faults, GeneratorFault, ::testing::ValuesIn(generatorFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The same faults through VXI-11 are the same failures.
std::vector<FaultCase> overVxi11(std::vector<FaultCase> cases) {
    // The list came in by value, so the raw socket cases in generatorFaults keep their flag.
    for (FaultCase &c : cases) c.vxi11 = true;
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Vxi11Faults, GeneratorFault,
                         ::testing::ValuesIn(overVxi11({std::begin(generatorFaults), std::end(generatorFaults)})),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- VXI-11 ----------------------------------------------------------------------
// The simulated generator's VXI-11 face, reached through liblxi and the host's
// portmapper as a lab instrument is. These tests hold the host's one VXI-11
// registration: CTest runs them one at a time.

class Vxi11Sweep : public Sweep {
protected:
    void SetUp() override { useVxi11(); }
};

TEST_F(Vxi11Sweep, GivesTheFiguresAndCommandsOfTheRawSocket) {
    SimulatedConverter c;
    c.jitterRmsS = 2e-12;
    c.noiseRmsLsb = 2;
    SimulatedGeneratorFaults faults;
    faults.levelErrorDb = -1.5;
    faults.settleMs = 20;
    // The sweep on a fresh bench, whose noise is the same from its start,
    // through either face.
    auto sweepOn = [&](const std::string &sweep, bool overVxi11) {
        // The old generator goes first: it stands on the bench that unbindPlatform takes away, and
        // its VXI-11 registration has to be free before another generator can start that face.
        generator.reset();
        unbindPlatform();
        EXPECT_EQ(0, bindPlatform(onEmulator() ? "ftdi-emu" : "sim"));
        bench = boundSimulatedBench();
        bench->setConverter(c);
        generator = std::make_unique<SimulatedGenerator>(*bench);
        generator->setFaults(faults);
        if (overVxi11) generator->startVxi11();
        // Set on each call, because SetUp left it true and the raw run needs the socket's address
        // from plan().
        vxi11 = overVxi11;
        return std::make_pair(ms::runSweep(plan(sweep)), generator->commands());
    };
    // One sweep changes the frequency at a fixed level, the other the level at a fixed frequency,
    // so both kinds of setting pass through each face.
    const char *sweeps[] = {"frequencies = 2M, 10M, 25M\nlevels = -1\n", "frequencies = 7M\nlevels = -40, -10, -1\n"};
    for (const char *sweep : sweeps) {
        SCOPED_TRACE(sweep);
        const auto [raw, rawSent] = sweepOn(sweep, false);
        const auto [vxi, vxiSent] = sweepOn(sweep, true);
        EXPECT_EQ(rawSent, vxiSent) << "the same commands through either face";
        EXPECT_EQ(raw.generatorIdentity, vxi.generatorIdentity);
        ASSERT_EQ(raw.results.size(), vxi.results.size());
        for (std::size_t i = 0; i < raw.results.size(); ++i) {
            const auto &r = raw.results[i], &v = vxi.results[i];
            EXPECT_TRUE(v.levelSettled);
            EXPECT_NEAR(v.point.levelDbfs, v.figure("vin_dbfs").mean, 0.1);
            // For the point at -1 dBFS this is 10 + 1.5 - 1 = 10.5 dBm.
            EXPECT_NEAR(10 + 1.5 + v.point.levelDbfs, v.generatorDbm, 0.15) << "the level error taken out";
            // Equal rows mean equal figures to the last digit written. That holds only because
            // each run starts on a newly bound bench with the same noise.
            EXPECT_EQ(ms::sweepTableRow(r), ms::sweepTableRow(v)) << "point " << i + 1;
        }
        EXPECT_FALSE(generator->state().output);
    }
}

TEST_F(Vxi11Sweep, PlanOfTheSimulatedGeneratorOverVxi11StartsItsFace) {
    ms::SweepPlan p = plan("frequencies = 5M\n");
    p.generator = "sim:vxi11";
    generator.reset();  // the plan's own generator takes the registration
    ms::SweepCallbacks callbacks;
    std::string frequency;
    // Runs once the sweep has its link but before it sets a frequency, so the query still reads
    // the generator's starting value of 1 MHz.
    callbacks.connected = [&](const std::string &) {
        // A second link to the face the sweep started.
        auto link = in::openTransport("vxi11://127.0.0.1/inst0", {1000});
        link->send("FREQ?");
        frequency = link->receive("FREQ?");
    };
    const auto run = ms::runSweep(p, {}, callbacks);
    EXPECT_EQ("1000000", frequency) << "the plan's generator answered over VXI-11, not yet tuned";
    // rfind with position 0 looks at the start of the string alone, so 0 means that it begins with
    // this text.
    EXPECT_EQ(0u, run.generatorIdentity.rfind("omra,simulated signal generator", 0));
    ASSERT_EQ(1u, run.results.size());
    EXPECT_NEAR(-1, run.results[0].figure("vin_dbfs").mean, 0.1);
    EXPECT_NEAR(run.results[0].point.finHz, run.results[0].figure("fin_measured_hz").mean, 1);
}

#ifdef OMRA_TESTS_WITH_TIRPC
// The core channel registered by another server: refused while that server
// listens, and its registration kept; taken over once it has gone.
TEST_F(Vxi11Sweep, ARegistrationHeldElsewhereIsKeptAndAStaleOneReplaced) {
    // The registration has to be free, since rpcb_set below does not replace one that exists.
    generator.reset();  // its registration goes
    struct Case {
        const char *name;
        bool listening;  // the other server still runs
    };
    for (const Case c : {Case{"held", true}, Case{"stale", false}}) {
        SCOPED_TRACE(c.name);
        // Stands in for the other server. Without listen the port is taken but refuses
        // connections, which is how the registration of a server that has gone looks from outside.
        const int other = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a));
        // The bind asked for port 0, so the system chose one; this reads it back for the
        // registration and the checks.
        ASSERT_EQ(0, ::getsockname(other, reinterpret_cast<sockaddr *>(&a), &length));
        if (c.listening) {
            ASSERT_EQ(0, ::listen(other, 1));
        }
        netconfig *tcp = getnetconfigent("tcp");
        ASSERT_NE(nullptr, tcp);
        netbuf address{sizeof a, sizeof a, &a};
        ASSERT_TRUE(rpcb_set(0x0607AF, 1, tcp, &address));
        SimulatedGenerator g(*bench);
        // Stays empty when the face starts, so one string tells both outcomes apart and carries
        // the message of a refusal.
        std::string refused;
        try {
            g.startVxi11();
        } catch (const std::runtime_error &e) {
            refused = e.what();
        }
        sockaddr_in portmapper{};
        portmapper.sin_family = AF_INET;
        portmapper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        portmapper.sin_port = htons(111);
        // Asks the portmapper itself who holds the channel, rather than trusting the generator's
        // account. The port comes back in host byte order, hence the ntohs on the other side of
        // the comparisons.
        const u_short registered = pmap_getport(&portmapper, 0x0607AF, 1, IPPROTO_TCP);
        if (c.listening) {
            const std::string says = "registered to port " + std::to_string(ntohs(a.sin_port)) + " already";
            EXPECT_NE(std::string::npos, refused.find(says)) << refused;
            EXPECT_EQ(ntohs(a.sin_port), registered) << "the other server keeps its registration";
            // The test made this registration, so it removes it; otherwise the next case could not
            // enter its own.
            rpcb_unset(0x0607AF, 1, nullptr);
        } else {
            EXPECT_EQ("", refused);
            EXPECT_NE(ntohs(a.sin_port), registered);
            // A changed port alone would not show that the new server works, so a client connects
            // through it and asks for its identity.
            auto link = in::SignalGenerator::connect(g.vxi11Address(), in::genericCommands(), {1000});
            EXPECT_EQ(0u, link.identify().rfind("omra,simulated signal generator", 0));
        }
        freenetconfigent(tcp);
        ::close(other);
    }
}
#endif

TEST_F(Vxi11Sweep, AWrongDeviceNameOrASecondServerIsRefusedClearly) {
    try {
        in::SignalGenerator::connect("vxi11://127.0.0.1/inst9", in::genericCommands(), {1000});
        ADD_FAILURE() << "linked to a device it does not have";
    } catch (const in::InstrumentError &e) {
        EXPECT_EQ(OMRA_ERR_INSTRUMENT, e.status()) << e.what();
        // The failure carries *CLS, not connect: the wrong device name comes to light with the
        // first command.
        EXPECT_EQ("*CLS", e.command());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("is 'inst9' its name?")) << e.what();
    }
    // The fixture's generator holds the registration throughout, so this second one has to be
    // turned away, keep an empty address and leave the first one working.
    SimulatedGenerator second(*bench);
    try {
        second.startVxi11();
        ADD_FAILURE() << "two VXI-11 servers registered";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("answers VXI-11 already")) << e.what();
    }
    EXPECT_EQ("", second.vxi11Address());
    // The first still answers.
    auto g = in::SignalGenerator::connect(generator->vxi11Address(), in::genericCommands(), {1000});
    EXPECT_EQ(0u, g.identify().rfind("omra,simulated signal generator", 0));
}

// Three frequencies at two levels make six points, with the level changing fastest. A stop after
// two leaves 3 MHz finished and four points at 9 and 17 MHz to do.
TEST_F(Sweep, StoppedSweepResumesWithoutRepeatingItsPoints) {
    const std::string table = (dir.path() / "points.csv").string();
    const ms::SweepPlan p = plan("frequencies = 3M, 9M, 17M\nlevels = -1, -6\n");
    ms::SweepOptions options;
    options.tablePath = table;
    ms::SweepCallbacks callbacks;
    unsigned asked = 0;
    std::vector<unsigned> progress;
    // Answers no twice and yes from the third time on, so the sweep ends with two points done.
    callbacks.stopRequested = [&] { return ++asked > 2; };
    callbacks.afterPoint = [&](const ms::SweepProgress &s) {
        progress.push_back(s.done);
        EXPECT_EQ(6u, s.total);
        EXPECT_GE(s.remainingS, 0);
    };
    const auto first = ms::runSweep(p, options, callbacks);
    EXPECT_TRUE(first.stopped());
    EXPECT_EQ(2u, first.pointsDone);
    EXPECT_EQ((std::vector<unsigned>{1, 2}), progress);
    EXPECT_FALSE(generator->state().output) << "a stopped sweep turns the output off too";

    // The command log runs on across sweeps, so its length here marks where the second sweep
    // begins.
    const auto sentBefore = generator->commands().size();
    options.resumed = ms::readSweepTable(table);
    ASSERT_EQ(2u, options.resumed.size());
    // The counter is already past its limit, so the old callback would stop the resumed sweep at
    // once.
    callbacks.stopRequested = {};
    progress.clear();
    const auto second = ms::runSweep(p, options, callbacks);
    EXPECT_FALSE(second.stopped());
    EXPECT_EQ((std::vector<unsigned>{3, 4, 5, 6}), progress);
    ASSERT_EQ(6u, second.results.size());
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(i + 1, second.results[i].point.index);
    // The first point's frequency is not set again: only the points left are measured.
    const auto sent = generator->commands();
    unsigned retuned = 0;
    // Adds one for each command that sets a frequency. Four points are left but only two
    // frequencies, as the level changes without tuning again.
    for (auto i = sentBefore; i < sent.size(); ++i) retuned += sent[i].rfind("FREQ ", 0) == 0;
    EXPECT_EQ(2u, retuned) << "9 MHz and 17 MHz";
    // The resumed sweep adds its four rows to the two already there, with none missing or written
    // twice.
    EXPECT_EQ(6u, ms::readSweepTable(table).size());

    // A table of another plan is refused.
    const ms::SweepPlan other = plan("frequencies = 4M, 9M, 17M\nlevels = -1, -6\n");
    try {
        ms::runSweep(other, options);
        FAIL();
    } catch (const ms::MeasurementError &e) {
        EXPECT_EQ(OMRA_ERR_SWEEP_PLAN, e.status()) << e.what();
    }
}

TEST_F(Sweep, RatesComeFromTheClockTableAndVariantsFromTheirRegisterLists) {
    const std::string table = (dir.path() / "clock.txt").string();
    // Writes an entry for each of the two rates into the clock table that the plan names below.
    for (std::uint32_t khz : {10000u, 12500u}) ASSERT_EQ(0, omraSetVraxDfsZANParameter(khz, 0, table.c_str()));
    const std::uint16_t address = readableRegisters()[5];
    {
        char line[40];
        std::snprintf(line, sizeof line, "gain\t%04x\t5a\n", address);
        // The unnamed stream closes at the end of this statement, so the register list is complete
        // on disk before the sweep reads it.
        std::ofstream(dir.path() / "high-gain.txt") << line;
    }
    std::vector<double> rates;
    ms::SweepCallbacks callbacks;
    // Reads the rate from the bench itself after each point, so the check covers the clock that
    // was really set and not just the plan's number.
    callbacks.afterPoint = [&](const ms::SweepProgress &) { rates.push_back(bench->sampleRateHz()); };
    const auto p = plan("frequencies = 1M, 3M\nrates = 10M, 12.5M\nclock_table = clock.txt\n"
                        "variant = plain\nvariant = high: high-gain.txt\n", "");
    const auto run = ms::runSweep(p, {}, callbacks);
    ASSERT_EQ(8u, run.results.size());
    // Two variants, two rates and two frequencies make eight points. The frequency changes fastest
    // and the variant slowest, so the rates repeat in pairs and start over with the second variant
    // at point 5.
    EXPECT_EQ((std::vector<double>{10e6, 10e6, 12.5e6, 12.5e6, 10e6, 10e6, 12.5e6, 12.5e6}), rates);
    for (const auto &r : run.results) {
        EXPECT_EQ(r.point.index <= 4 ? "plain" : "high", r.point.variant);
        // Coherent at each rate: the analysis finds the tone where the point put it.
        EXPECT_NEAR(r.point.finHz, r.figure("fin_measured_hz").mean, 1);
        EXPECT_GT(r.figure("snr_dbc").mean, 60);
    }
    EXPECT_EQ(3u, ms::sweepCharts(run).size()) << "figures and harmonics against Fin, figures against rate";
    Session boards;
    const std::uint32_t converter = boards.converterHandle();
    std::uint8_t value = 0;
    // The high variant runs last, so its value is still in the register when the sweep is over.
    ASSERT_EQ(0, omraReadRegList(&converter, 1, &address, &value));
    EXPECT_EQ(0x5A, value) << "the high variant's register list was replayed";
}

TEST_F(Sweep, GeneratorWithoutADbmCommandIsSetInVoltsOfTheSameLevel) {
    // The empty level_dbm drops that command, which leaves only the one in volts. The headers mix
    // long and short forms, as SCPI allows, and the generator has to accept both.
    auto commands = in::parseInstrumentFile("name = volts only\nlevel_dbm =\nlevel_vpp = SOURce1:VOLTage {value} VPP\n"
                                            "frequency = SOUR:FREQuency:CW {value} Hz\n",
                                            "volts.txt");
    auto g = in::SignalGenerator::connect(generator->address(), commands, {1000});
    g.setLevelDbm(4);
    g.setFrequency(12.5e6);
    EXPECT_NEAR(4, generator->state().levelDbm, 1e-9);
    EXPECT_DOUBLE_EQ(12.5e6, generator->state().frequencyHz);
    EXPECT_EQ(0u, g.identify().rfind("omra,simulated signal generator", 0));
    const auto sent = generator->commands();
    // 4 dBm is 2.512 mW, which across 50 ohms is 0.3544 V rms or 1.002 V peak to peak. The place
    // is counted from the end of the log, so another command sent by setLevelDbm, setFrequency or
    // identify would shift it.
    EXPECT_EQ(0u, sent.at(sent.size() - 7).rfind("SOURce1:VOLTage 1.002", 0)) << sent.at(sent.size() - 7);
}

// ---- files -----------------------------------------------------------------------

struct BadPlan {
    const char *text;
    // A part of the message, with the line number where the error belongs to one line.
    const char *says;
};

// Needs neither platform nor bench, since parsing works on the text alone.
class SweepPlanFile : public ::testing::TestWithParam<BadPlan> {};

TEST_P(SweepPlanFile, RefusesALineOfNoMeaning) {
    try {
        ms::parseSweepPlan(GetParam().text, "p.plan");
        FAIL();
    } catch (const ms::MeasurementError &e) {
        EXPECT_EQ(OMRA_ERR_SWEEP_PLAN, e.status());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(GetParam().says)) << e.what();
    }
}

// Most entries name the line at fault. The missing frequencies and the rates without a clock table
// concern the plan as a whole, so their expected texts carry no line number.
INSTANTIATE_TEST_SUITE_P(
    Lines, SweepPlanFile,
    ::testing::Values(BadPlan{"fs = 1M\nfrequencies = 1M, x\n", "p.plan line 2: frequencies: 'x' is not a number"},
                      BadPlan{"fs = 1M\nfrequencies = range 1M 2M every 1\n", "line 2: frequencies: a range is"},
                      BadPlan{"fs = 1M\nfrequencies = 1k\nlevels = 3\n", "line 3: levels: a level above 0 dBFS"},
                      BadPlan{"fs = 1M\nfrequencies = 1k\ncolour = red\n", "line 3: unknown key 'colour'"},
                      BadPlan{"fs = 1M\n", "no frequencies"},
                      BadPlan{"frequencies = 1M\nrates = 10M\n", "rates without a clock_table"},
                      BadPlan{"fs = 1M\nfrequencies = 1k\ntrials = 0\n", "line 3: trials '0' is not a whole number"},
                      BadPlan{"fs = 1M\nfrequencies = 1k\nwindow = round\n", "line 3: window 'round'"}));

TEST(SweepPlanAxes, RangesAndTheOrderOfPoints) {
    // Covers both forms of a range, each with its ends included: step 1M from 1M to 3M gives three
    // values, and count 3 from -20 to -10 gives steps of 5.
    const auto p = ms::parseSweepPlan("fs = 100M\nsamples = 4096\nfrequencies = range 1M 3M step 1M\n"
                                      "levels = range -20 -10 count 3\nvariant = a\nvariant = b: regs.txt\nwindow = hann\n",
                                      "p", "/plans");
    EXPECT_EQ((std::vector<double>{1e6, 2e6, 3e6}), p.frequenciesHz);
    EXPECT_EQ((std::vector<double>{-20, -15, -10}), p.levelsDbfs);
    ASSERT_EQ(2u, p.variants.size());
    // Joined as the system joins paths (a backslash on Windows).
    EXPECT_EQ((std::filesystem::path("/plans") / "regs.txt").string(), p.variants[1].registerFile);
    const auto points = ms::sweepPoints(p);
    // Two variants, three frequencies and three levels. Index 3 is therefore the first point of
    // the second frequency, and index 9 the first of the second variant.
    ASSERT_EQ(18u, points.size());
    EXPECT_EQ("a", points[0].variant);
    EXPECT_EQ(-15, points[1].levelDbfs) << "the level changes fastest";
    EXPECT_EQ(2e6, points[3].finHz) << "with a window the frequency is the plan's";
    EXPECT_EQ("b", points[9].variant);
}

TEST(SweepLimitsFile, RangesChooseThePointsJudged) {
    const auto limits = ms::parseSweepLimits("sfdr_dbc 70 - fin 0 10M\nthd_dbc - -60 level -3 0 variant a\n", "l");
    ms::SweepResult r;
    // In order: index, variant, sample rate, nominal and actual input frequency, level.
    r.point = {1, "a", 100e6, 20e6, 20e6, -1};
    r.figures[*ms::sweepFigureIndex("sfdr_dbc")].mean = 50;
    // -55 lies above the highest value allowed, -60, and so fails; the SFDR of 50 would fail its
    // limit of 70 too if the point were within that limit's range.
    r.figures[*ms::sweepFigureIndex("thd_dbc")].mean = -55;
    ms::judgeSweepResult(r, limits);
    EXPECT_EQ(std::vector<std::string>{"thd_dbc"}, r.failed) << "the SFDR limit ends at 10 MHz";
    r.point.variant = "b";
    // Judges the same result again. It has to pass now, so the verdict of the first call must be
    // replaced and not added to.
    ms::judgeSweepResult(r, limits);
    EXPECT_TRUE(r.pass);
    // In turn: an unknown figure, a limit open on both sides, a range without its end, and a bound
    // that is not a number.
    for (const char *bad : {"snr 1 2\n", "snr_dbc - -\n", "snr_dbc 1 2 fin 3\n", "snr_dbc x 2\n"})
        EXPECT_THROW(ms::parseSweepLimits(bad, "l"), ms::MeasurementError) << bad;
}

TEST(InstrumentFile, RefusesLinesOfNoMeaning) {
    // In turn: a command without its {value}, an unknown key, no level command in either unit, a
    // line without an equals sign, and an empty identity query.
    for (const char *bad : {"frequency = FREQ\n", "speed = 3\n", "level_dbm =\nlevel_vpp =\n", "no equals\n", "identify =\n"}) {
        try {
            in::parseInstrumentFile(bad, "f.txt");
            FAIL() << bad;
        } catch (const in::InstrumentError &e) {
            EXPECT_EQ(OMRA_ERR_INSTRUMENT_FILE, e.status());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("f.txt line ")) << e.what();
        }
    }
    // An address scheme that is not supported, and below it a port beyond 65535.
    EXPECT_THROW(in::openTransport("gpib://3"), in::InstrumentError);
    EXPECT_THROW(in::openTransport("host:99999"), in::InstrumentError);
}

TEST(InstrumentTransports, AnAbsentInstrumentIsAClearFailure) {
    // Held to the end of the test, so that no suite taking the same lock serves VXI-11 on the
    // loopback while the last case expects silence there.
    const HostVxi11Lock noVxi11ServerMeanwhile;
    struct Case {
        const char *address;
        std::int32_t status;
        const char *says;
    };
    // A transport that the build lacks is reported as an instrument file error, and one that is
    // there but gets no answer as an instrument error. The names under .invalid are reserved and
    // never resolve.
    const Case cases[] = {
#ifdef _WIN32
        // The Windows build reaches raw sockets alone, and says so.
        {"/dev/usbtmc-none", OMRA_ERR_INSTRUMENT_FILE, "tcp://HOST:PORT"},
        {"vxi11://127.0.0.1", OMRA_ERR_INSTRUMENT_FILE, "tcp://HOST:PORT"},
#else
        {"/dev/usbtmc-none", OMRA_ERR_INSTRUMENT, "cannot open /dev/usbtmc-none"},
#endif
        {"no-such-host.invalid", OMRA_ERR_INSTRUMENT, "cannot resolve 'no-such-host.invalid'"},
        // Nobody answers VXI-11 on the loopback.
        {"vxi11://127.0.0.1", in::vxi11Available() ? OMRA_ERR_INSTRUMENT : OMRA_ERR_INSTRUMENT_FILE, "127.0.0.1"},
    };
    for (const Case &c : cases) {
        try {
            in::openTransport(c.address, {500});
            ADD_FAILURE() << c.address;
        } catch (const in::InstrumentError &e) {
            EXPECT_EQ(c.status, e.status()) << e.what();
            // No command has been sent yet, so each of these failures carries the word connect in
            // its place.
            EXPECT_EQ("connect", e.command());
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says)) << e.what();
        }
    }
}

}  // namespace
}  // namespace omra::testing

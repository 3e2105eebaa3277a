// The hosts' bench session: which searches hand out a session, what a job
// can require of it, closing on every way out, and a capture that tells the
// simulated converter its format.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "omra/session.hpp"
#include "sim/sim_platform.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using sim::Op;

struct PolicyCase {
    Status status;
    bool strict, partial;
};

TEST(SearchPolicy, WhichStatusesHandOutASession) {
    for (const PolicyCase &c : {PolicyCase{OMRA_OK, true, true},
                                PolicyCase{OMRA_ERR_NO_CAPTURE_BOARD, false, true},
                                PolicyCase{OMRA_ERR_BOARD_NOT_READY, false, true},
                                PolicyCase{OMRA_ERR_READY_PIN_TIMEOUT, false, true},
                                PolicyCase{OMRA_ERR_CHANNEL, false, false},
                                PolicyCase{OMRA_ERR_IDENTITY_INVALID, false, false}}) {
        EXPECT_EQ(c.strict, searchHandsOut(c.status, SearchPolicy::strict)) << c.status;
        EXPECT_EQ(c.partial, searchHandsOut(c.status, SearchPolicy::partial)) << c.status;
    }
}

// A bench of a preset, searched with a policy.
struct SearchCase {
    const char *name;
    const char *preset;
    SearchPolicy policy;
    Status thrown;         // 0: a session is handed out
    bool converter;        // requireConverter() passes
    bool boardFound;       // requireCaptureBoard(false) passes
    bool boardReady;       // requireCaptureBoard() passes
};

class Searches : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Searches, HandOutWhatWasFoundOrCloseItAll) {
    const SearchCase &c = GetParam();
    sim::Bench sim(c.preset);
    BenchBinding bound(sim.bench);
    if (c.thrown != OMRA_OK) {
        try {
            Session session(c.policy);
            FAIL() << "handed out";
        } catch (const SessionError &e) {
            EXPECT_EQ(c.thrown, e.status());
            EXPECT_EQ("omraSearchBoard", e.step());
        }
        EXPECT_EQ(0u, sim.bench.openHandles());
        return;
    }
    {
        Session session(c.policy);
        const auto passes = [](auto &&job) {
            try {
                job();
                return true;
            } catch (const SessionError &e) {
                EXPECT_EQ("omraSearchBoard", e.step());
                EXPECT_NE(OMRA_OK, e.status());
                return false;
            }
        };
        EXPECT_EQ(c.converter, passes([&] { session.requireConverter(); }));
        EXPECT_EQ(c.boardFound, passes([&] { session.requireCaptureBoard(false); }));
        EXPECT_EQ(c.boardReady, passes([&] { session.requireCaptureBoard(); }));
        EXPECT_NE(0u, sim.bench.openHandles());
    }
    EXPECT_EQ(0u, sim.bench.openHandles());  // closed by the destructor
}

INSTANTIATE_TEST_SUITE_P(
    Presets, Searches,
    ::testing::Values(
        SearchCase{"BothStrict", "both", SearchPolicy::strict, 0, true, true, true},
        SearchCase{"AdcOnlyStrict", "adc-only", SearchPolicy::strict, OMRA_ERR_NO_CAPTURE_BOARD, false, false, false},
        SearchCase{"AdcOnlyPartial", "adc-only", SearchPolicy::partial, 0, true, false, false},
        SearchCase{"NotReadyStrict", "not-ready", SearchPolicy::strict, OMRA_ERR_BOARD_NOT_READY, false, false, false},
        SearchCase{"NotReadyPartial", "not-ready", SearchPolicy::partial, 0, true, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

class SessionOnBench : public BenchTest {
protected:
    ScopedTempDir dir;  // the capture's trace file lands here
};

TEST_F(SessionOnBench, AMovedSessionClosesOnce) {
    Session first;
    Session moved = std::move(first);
    EXPECT_FALSE(first.isOpen());
    first.close();  // the moved-from session closes nothing
    EXPECT_TRUE(moved.isOpen());
    EXPECT_NE(0u, bench().openHandles());
    moved.close();
    moved.close();  // a second close does nothing
    EXPECT_EQ(0u, bench().openHandles());
}

TEST_F(SessionOnBench, CloseReportsAFailedClosing) {
    OMRA_SIM_BENCH_ONLY();
    Session session;
    bench().faults.failNth(Op::closeChannel, 1, 0x2F);
    try {
        session.close();
        FAIL() << "closing failed silently";
    } catch (const SessionError &e) {
        EXPECT_EQ(0x2F, e.status());
        EXPECT_EQ("omraCloseBoard", e.step());
    }
    EXPECT_FALSE(session.isOpen());
}

// A named platform over the fixture's bench, so that the session finds its
// simulated controls as it does on `sim`.
class NamedBench : public PlatformInstance {
public:
    NamedBench(sim::Bench &bench, const BenchRoute &route)
        : controls_(bench), platform_{route.spi, route.usb, &bench.bench} {}
    Platform platform() override { return platform_; }
    SimulatedBench *simulatedBench() override { return &controls_; }

private:
    sim::BenchControls controls_;
    Platform platform_;
};

TEST_F(SessionOnBench, ACaptureTellsTheSimulatedConverterItsFormat) {
    registerPlatform("session-test", {}, [this](std::string_view) {
        return std::make_unique<NamedBench>(sim, route);
    });
    ASSERT_EQ(OMRA_OK, bindPlatform(std::string_view("session-test")));
    CaptureSettings settings;
    settings.samples = 1000;
    settings.deviceType = 51;  // two 12-bit channels; the search names 27
    {
        Session session;
        ASSERT_EQ(27, session.deviceType());
        // The export alone leaves the converter delivering as device type 27.
        std::vector<std::uint16_t> ch0(1000), ch1(1000);
        ASSERT_EQ(OMRA_OK, omraSetVraxAcquisitionMode(session.fpgaHandle(), session.fifoHandle(),
                                                      1000, 0, 0, 0, 51, ch0.data(), ch1.data()));
        const Capture c = session.capture(settings);
        EXPECT_EQ(51, c.deviceType);
        EXPECT_EQ(2u, c.format.outputs);
        // The codes a 51 delivers, at the samples each capture took.
        const double rate = parts().fpga->sampleRateHz;
        const auto &captures = parts().capture->captures;
        ASSERT_EQ(2u, captures.size());
        const auto untold = parts().source->codes(0, captures[0].firstSample, 1000, rate);
        const auto told = parts().source->codes(0, captures[1].firstSample, 1000, rate);
        EXPECT_NE(untold[1], ch1);  // its second channel is lost
        EXPECT_EQ(told[0], c.ch0);
        EXPECT_EQ(told[1], c.ch1);
    }
    unbindPlatform();
    EXPECT_EQ(0u, bench().openHandles());
}

TEST_F(SessionOnBench, ACaptureFailureNamesTheExport) {
    Session session;
    CaptureSettings settings;
    settings.samples = 64;
    settings.port = 2;
    try {
        session.capture(settings);
        FAIL() << "port 2 accepted";
    } catch (const SessionError &e) {
        EXPECT_EQ(OMRA_ERR_BAD_PORT, e.status());
        EXPECT_EQ("omraSetVraxAcquisitionMode", e.step());
    }
}

// ---- the host rules ---------------------------------------------------------------

TEST(StatusMeaning, TheStepDecidesTheReading) {
    // 2 is no library code: after a file export it is errno.
    EXPECT_EQ(std::string("the file cannot be opened: ") + std::strerror(ENOENT),
              statusMeaning(ENOENT, "omraStoreResultsToFile"));
    EXPECT_EQ(std::string("the file cannot be opened: ") + std::strerror(ENOENT),
              statusMeaning(ENOENT, "readSampleFile"));
    // A library code keeps its meaning after a step that opens files...
    EXPECT_EQ(std::string(statusMeaning(OMRA_ERR_SAMPLE_FILE)),
              statusMeaning(OMRA_ERR_SAMPLE_FILE, "readSampleFile"));
    // ...but not after an export whose every failure is errno.
    EXPECT_TRUE(statusIsErrno(OMRA_ERR_FAILED, "omraStoreSettingsToFile"));
    EXPECT_FALSE(statusIsErrno(OMRA_ERR_FAILED, "omraSetVraxDfsClock"));
    EXPECT_EQ("a status of the USB device library or the SPI engine, passed on",
              statusMeaning(0x2F, "omraSearchBoard"));
    EXPECT_EQ("a status of the SPI engine library, passed on",
              statusMeaning(0x2F, "omraADCReadAllRegisters"));
}

TEST(ConverterDescription, NamesWidthChannelsAndTheCatchAllCode) {
    EXPECT_EQ("no ADC module", describeConverter(noConverter).text);
    EXPECT_EQ(0u, describeConverter(noConverter).resolutionBits);
    const ConverterDescription d27 = describeConverter(27);
    EXPECT_EQ(12u, d27.resolutionBits);
    EXPECT_EQ("12-bit, 1 channel", d27.text);
    EXPECT_NE(std::string::npos, describeConverter(32).text.find("unrecognised"));
    EXPECT_NE(std::string::npos, describeConverter(60).text.find("refuses"));
}

}  // namespace
}  // namespace omra::testing

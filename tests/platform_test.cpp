// Platforms by name: the registry, binding by name, and the default name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"
#include "sim/presets.hpp"
#include "sim/sim_platform.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

TEST(PlatformNames, ListNativeTheBareSimAndEveryPreset) {
    const auto names = platformNames();
    auto has = [&](const std::string &n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    EXPECT_EQ("native", names.at(0));
    EXPECT_TRUE(has("sim"));
    for (const auto &preset : sim::presetNames()) EXPECT_TRUE(has("sim:" + preset)) << preset;
    EXPECT_NE(std::string::npos, platformNameList().find("sim:pin2-stuck"));
}

TEST(PlatformNames, UnknownNamesAndArgumentsMakeNothing) {
    for (const char *name : {"", "nonsense", "sim:nonsense", "sim:", "native:x", ":both", "SIM",
                             "sim:both:extra"})
        EXPECT_EQ(nullptr, makePlatform(name)) << name;
    EXPECT_NE(nullptr, makePlatform("native"));
    auto both = makePlatform("sim");
    ASSERT_NE(nullptr, both);
    EXPECT_NE(nullptr, both->simulatedBench());
    EXPECT_EQ(nullptr, makePlatform("native")->simulatedBench());
}

// On Windows the exports live in omra.dll, whose binding is its own; these
// cases bind this program's and call its exports.
#if !defined(_WIN32)

// The backends' registrations, in the build's order: the USB bus, then the
// simulated bench with its emulated chips.
TEST(PlatformNames, TheBuiltInOnesInTheBuildsOrder) {
    std::vector<std::string> expected{"native", "ftdi", "sim"};
    for (const auto &preset : sim::presetNames()) expected.push_back("sim:" + preset);
    expected.push_back("ftdi-emu");
    for (const auto &preset : sim::presetNames()) expected.push_back("ftdi-emu:" + preset);
    auto names = platformNames();
    // A case of this program may have registered a platform of its own after them.
    ASSERT_LE(expected.size(), names.size());
    names.resize(expected.size());
    EXPECT_EQ(expected, names);
}

// `native` on Linux is the USB bus itself: both names bind one backend.
TEST(PlatformNames, NativeAndFtdiAreTheSameBackend) {
    auto native = makePlatform("native");
    auto ftdi = makePlatform("ftdi");
    ASSERT_NE(nullptr, native);
    ASSERT_NE(nullptr, ftdi);
    const Platform a = native->platform(), b = ftdi->platform();
    EXPECT_EQ(a.spi, b.spi);
    EXPECT_EQ(a.usb, b.usb);
    EXPECT_EQ(a.clock, b.clock);
}

// Sets OMRA_PLATFORM for its lifetime and starts from the default binding.
class ScopedPlatformEnv {
public:
    explicit ScopedPlatformEnv(const char *value) {
        if (const char *old = std::getenv("OMRA_PLATFORM")) saved_ = old;
        set(value);
        unbindPlatform();
    }
    ~ScopedPlatformEnv() {
        set(saved_ ? saved_->c_str() : nullptr);
        unbindPlatform();
    }

private:
    static void set(const char *value) {
        if (value) setenv("OMRA_PLATFORM", value, 1);
        else unsetenv("OMRA_PLATFORM");
    }
    std::optional<std::string> saved_;
};

// Searches with the exports and gives the status and device type.
std::pair<std::int32_t, std::uint8_t> search() {
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t type = 0;
    const std::int32_t s = omraSearchBoard(&fpga, &fifo, &converter, &type);
    omraCloseBoard(fpga, fifo, converter);
    return {s, type};
}

TEST(BindingByName, ThePresetDecidesWhatTheSearchFinds) {
    ASSERT_EQ(OMRA_OK, bindPlatform("sim:adc-only"));
    EXPECT_EQ(std::make_pair(std::int32_t(OMRA_ERR_NO_CAPTURE_BOARD), std::uint8_t(27)), search());
    EXPECT_NE(nullptr, boundSimulatedBench());
    ASSERT_EQ(OMRA_OK, bindPlatform(std::string_view("sim:capture-only")));
    EXPECT_EQ(std::make_pair(std::int32_t(OMRA_OK), std::uint8_t(OMRA_NO_CONVERTER)), search());
    unbindPlatform();
}

// A host's simulated bench runs for hours: what it remembers of its calls
// and of the models' work stays bounded, the latest kept.
TEST(BindingByName, AHostsBenchRemembersBoundedRecords) {
    std::vector<std::string> names = {"sim"};
#if !defined(_WIN32)
    names.push_back("ftdi-emu");
#endif
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(OMRA_OK, bindPlatform(std::string_view(name)));
        auto *bench = dynamic_cast<sim::SimBench *>(boundPlatformInstance()->platform().clock);
        ASSERT_NE(nullptr, bench);
        std::uint32_t fpga = 0, converter = 0;
        void *fifo = nullptr;
        std::uint8_t deviceType = 0;
        ASSERT_EQ(OMRA_OK, omraSearchBoard(&fpga, &fifo, &converter, &deviceType));
        std::uint8_t values[61];
        for (int i = 0; i < 300; ++i) ASSERT_EQ(OMRA_OK, omraADCReadAllRegisters(converter, values));
        EXPECT_GE(bench->log.size(), sim::hostCallRecords);
        EXPECT_LE(bench->log.size(), 2 * sim::hostCallRecords);
        // The last read-all's calls are the ones kept, its last wait the last record.
        EXPECT_EQ(sim::Op::sleep, bench->log.back().op);
        EXPECT_GT(bench->log.front().timeUs, 0u);
        EXPECT_EQ(OMRA_OK, omraCloseBoard(fpga, fifo, converter));
        unbindPlatform();
    }
}

TEST(BindingByName, AnUnknownNameKeepsTheBinding) {
    ASSERT_EQ(OMRA_OK, bindPlatform(std::string_view("sim:capture-only")));
    SimulatedBench *before = boundSimulatedBench();
    EXPECT_EQ(OMRA_ERR_UNKNOWN_PLATFORM, bindPlatform(std::string_view("sim:nonsense")));
    EXPECT_EQ(before, boundSimulatedBench());
    EXPECT_EQ(OMRA_OK, search().first);
    unbindPlatform();
}

TEST(BindingByName, AScopedPlatformGivesTheNamedOneBack) {
    ASSERT_EQ(OMRA_OK, bindPlatform(std::string_view("sim:adc-only")));
    SimulatedBench *named = boundSimulatedBench();
    {
        sim::Bench other("capture-only");
        ScopedPlatform scoped{Platform{&other.bench, &other.bench, &other.bench}};
        EXPECT_EQ(nullptr, boundSimulatedBench());
        EXPECT_EQ(OMRA_OK, search().first);
    }
    EXPECT_EQ(named, boundSimulatedBench());
    EXPECT_EQ(OMRA_ERR_NO_CAPTURE_BOARD, search().first);
    unbindPlatform();
}

TEST(DefaultPlatform, OmraPlatformNamesIt) {
    ScopedPlatformEnv env("sim:adc-first");
    EXPECT_EQ("sim:adc-first", defaultPlatformName());
    EXPECT_EQ(OMRA_OK, search().first);
    EXPECT_NE(nullptr, boundSimulatedBench());
}

TEST(DefaultPlatform, AnEmptyOrMissingVariableIsNative) {
    {
        ScopedPlatformEnv env("");
        EXPECT_EQ("native", defaultPlatformName());
    }
    ScopedPlatformEnv env(nullptr);
    EXPECT_EQ("native", defaultPlatformName());
}

// An unknown default is never a silent empty bench: every export that runs
// on the platform says so, and those that only touch files still work.
TEST(DefaultPlatform, AnUnknownNameIsAnErrorOfTheExports) {
    ScopedPlatformEnv env("sim:nonsense");
    EXPECT_EQ(OMRA_ERR_UNKNOWN_PLATFORM, search().first);
    std::uint8_t values[61] = {};
    EXPECT_EQ(OMRA_ERR_UNKNOWN_PLATFORM, omraADCReadAllRegisters(1, values));
    const std::uint32_t converter = 1;
    EXPECT_EQ(OMRA_ERR_UNKNOWN_PLATFORM, omraWriteFileToReg(&converter, "regs.txt"));
    EXPECT_EQ(nullptr, boundSimulatedBench());
    TempDir dir;
    EXPECT_EQ(OMRA_OK, omraSetVraxDfsZANParameter(10000, 0, dir.file("clock.txt").c_str()));
}

#endif  // !_WIN32

TEST(Registration, AFactoryGetsTheRestOfTheNameAndCanBeReplaced) {
    static std::string seen;
    registerPlatform("test-bench", {"", "one"}, [](std::string_view argument) {
        seen = std::string(argument);
        return argument == "two" ? nullptr : makePlatform("sim:none");
    });
    EXPECT_NE(nullptr, makePlatform("test-bench:one"));
    EXPECT_EQ("one", seen);
    EXPECT_NE(nullptr, makePlatform("test-bench"));
    EXPECT_EQ("", seen);
    EXPECT_EQ(nullptr, makePlatform("test-bench:two"));
    const auto names = platformNames();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "test-bench:one"));

    registerPlatform("test-bench", {"x"}, [](std::string_view) { return nullptr; });
    EXPECT_EQ(nullptr, makePlatform("test-bench:one"));
    const auto after = platformNames();
    EXPECT_EQ(1, std::count_if(after.begin(), after.end(),
                               [](const std::string &n) { return n.rfind("test-bench", 0) == 0; }));
}

}  // namespace
}  // namespace omra::testing

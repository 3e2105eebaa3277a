// The bench on real chips: search, the converter's registers, the capture
// board's information, a small capture and a flash read-back, through the
// public interface alone. Runs on the platform OMRA_HARDWARE_PLATFORM names
// (default: ftdi, the chips on the USB bus) and fails when no bench is
// found there: a missing bench is a failed run, never a skipped one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"

namespace {

struct Bench {
    std::int32_t status = -1;
    std::uint32_t fpga = 0;
    void *fifo = nullptr;
    std::uint32_t converter = 0;
    std::uint8_t deviceType = 0;
    std::string platform;
};

Bench &bench() {
    static Bench b;
    return b;
}

class RealBench : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        const char *env = std::getenv("OMRA_HARDWARE_PLATFORM");
        Bench &b = bench();
        b.platform = env && *env ? env : "ftdi";
        if (omra::bindPlatform(std::string_view(b.platform)) != 0) return;
        b.status = omraSearchBoard(&b.fpga, &b.fifo, &b.converter, &b.deviceType);
    }
    static void TearDownTestSuite() {
        Bench &b = bench();
        if (b.fifo || b.converter) omraCloseBoard(b.fpga, b.fifo, b.converter);
        omra::unbindPlatform();
    }

protected:
    void SetUp() override {
        const Bench &b = bench();
        ASSERT_EQ(0, b.status) << "no ready bench found on platform '" << b.platform
                               << "' (search status " << b.status
                               << "; 200: no capture board, 201: not ready); see `omra list`";
        ASSERT_NE(59, b.deviceType) << "no ADC module found on platform '" << b.platform << "'";
    }
};

TEST_F(RealBench, SearchFindsBothBoards) {
    EXPECT_NE(0u, bench().fpga);
    EXPECT_NE(nullptr, bench().fifo);
    EXPECT_NE(0u, bench().converter);
}

TEST_F(RealBench, ReadsEveryConverterRegister) {
    std::vector<std::uint8_t> values(61, 0);
    EXPECT_EQ(0, omraADCReadAllRegisters(bench().converter, values.data()));
}

TEST_F(RealBench, CaptureBoardInformation) {
    std::uint8_t flags = 0, setup = 0, clock = 0, clockFlag = 0, reg14 = 0, reg15 = 0;
    char version[4] = {}, identity[7] = {};
    ASSERT_EQ(0, omraGetVraxInfo(bench().fpga, &flags, &setup, &clock, &clockFlag, &reg14, &reg15,
                                 version, identity));
    // The search found the board ready: status flags 0..4 set.
    EXPECT_EQ(0x1F, flags & 0x1F);
}

TEST_F(RealBench, SmallCaptureAtAProgrammedRate) {
    const auto dir = std::filesystem::temp_directory_path() / "omra-hardware-test";
    std::filesystem::create_directories(dir);
    const std::string table = (dir / "clock.txt").string();
    std::filesystem::remove(table);
    ASSERT_EQ(0, omraSetVraxDfsZANParameter(10000, 0, table.c_str()));
    ASSERT_EQ(0, omraSetVraxDfsClock(bench().fpga, 0, table.c_str(), 10000, 0));
    const std::uint32_t samples = 4096;
    std::vector<std::uint16_t> ch0(samples), ch1(samples);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the capture writes its trace file here
    const std::int32_t status = omraSetVraxAcquisitionMode(
        bench().fpga, bench().fifo, samples, 0, 0, 0, bench().deviceType, ch0.data(), ch1.data());
    std::filesystem::current_path(cwd);
    EXPECT_EQ(0, status);
}

TEST_F(RealBench, FlashReadsBackTheSameTwice) {
    std::vector<std::uint8_t> first, second;
    ASSERT_EQ(0, omra::readFlash(bench().fpga, 0, 4096, first));
    ASSERT_EQ(0, omra::readFlash(bench().fpga, 0, 4096, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(4096u, first.size());
}

}  // namespace

// What the capture board reports of itself, the library's version, and closing the boards.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "capture_fixture.hpp"
#include "discovery/board_close.hpp"
#include "discovery/board_info.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// Outputs of omraGetVraxInfo, pre-filled so that untouched bytes show.
struct InfoOutputs {
    // 0xEE is not an expected value in any row of the field table, so finding it later means the
    // export did not write that output.
    std::uint8_t flags = 0xEE, setup = 0xEE, clock = 0xEE, clockFlag = 0xEE, r14 = 0xEE,
                 r15 = 0xEE;
    // Both buffers are longer than what the export is expected to write, 4 characters of version
    // and at most 7 of text, so the fill behind them also reveals a write that runs too far.
    std::array<char, 10> version;
    std::array<char, 10> text;
    InfoOutputs() {
        version.fill('#');
        text.fill('#');
    }
    // The length is passed explicitly because the export adds no terminating zero; building the
    // string from the pointer alone could read past the array.
    std::string versionBytes() const { return std::string(version.data(), version.size()); }
    std::string textBytes() const { return std::string(text.data(), text.size()); }
};

class BoardInfo : public BenchTest {
protected:
    std::uint32_t fpga = openSpi(parts().captureChip);
    InfoOutputs out;

    std::int32_t info(std::uint32_t handle) {
        return omraGetVraxInfo(handle, &out.flags, &out.setup, &out.clock, &out.clockFlag,
                               &out.r14, &out.r15, out.version.data(), out.text.data());
    }
    // The whole record is rebuilt rather than patched, since changing a single bit of it is enough
    // for the export to reject it. The third text is the one the export returns.
    void setIdentityText3(const std::string &text) {
        bench().chips[parts().captureChip].userMemory =
            sim::makeIdentityRecord('V', {"VRAX", "rev B", text, "SN1"});
    }
};

// The first row of members is what the simulated parts are made to hold, the second what the
// export must return for it.
struct FieldCase {
    std::uint8_t statusByte, reg6, reg12, reg14, reg15;
    std::uint8_t flags, setup, clock, clockFlag, r14, r15;
};

class BoardInfoFields : public BoardInfo, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(BoardInfoFields, ExtractsEachOutputFromItsRegister) {
    const auto &c = GetParam();
    // The inputs live in three different models: the status byte in the status part, register 6 in
    // the capture model, and registers 12, 14 and 15 in the FPGA's register array.
    parts().status->statusByte = c.statusByte;
    parts().capture->setupReadBits = c.reg6;
    parts().fpga->regs[12] = c.reg12;
    parts().fpga->regs[14] = c.reg14;
    parts().fpga->regs[15] = c.reg15;
    ASSERT_EQ(0, info(fpga));
    EXPECT_EQ(c.flags, out.flags);
    EXPECT_EQ(c.setup, out.setup);
    EXPECT_EQ(c.clock, out.clock);
    EXPECT_EQ(c.clockFlag, out.clockFlag);
    EXPECT_EQ(c.r14, out.r14);
    EXPECT_EQ(c.r15, out.r15);
}

// The rows follow these rules: flags are the low 6 bits of the status (0xC1 gives 0x01), clock is
// bits 5 and 6 of register 12 and clockFlag its bit 7 (0xE0 gives 3 and 1), r14 is the low 3 bits
// (0xF8 gives 0), and r15 is the whole byte. Setup is bits 4 to 6 of register 6 with bit 7 merged
// into bit 2, so 0xB0 gives 3 | 4 = 7.
INSTANTIATE_TEST_SUITE_P(
    Registers, BoardInfoFields,
    ::testing::Values(
        // status   r6    r12   r14   r15    flags setup clk flag r14 r15
        FieldCase{0xFF, 0x30, 0x00, 0x00, 0x00, 0x3F, 3, 0, 0, 0, 0x00},
        FieldCase{0x00, 0xB0, 0xE0, 0xFF, 0xA5, 0x00, 7, 3, 1, 7, 0xA5},
        // Bit 7 of register 6 lands on bit 2, on top of bit 6.
        FieldCase{0x15, 0x40, 0x20, 0x08, 0x01, 0x15, 4, 1, 0, 0, 0x01},
        FieldCase{0x2A, 0x80, 0x40, 0x03, 0xFF, 0x2A, 4, 2, 0, 3, 0xFF},
        FieldCase{0xC1, 0xC0, 0x80, 0x05, 0x80, 0x01, 4, 0, 1, 5, 0x80},
        FieldCase{0x3F, 0x70, 0x1F, 0xF8, 0x7E, 0x3F, 7, 0, 0, 0, 0x7E}));

TEST_F(BoardInfo, ReadsStatusThenRegisters6_12_14_15AtTheirClocks) {
    // A first call leaves the clock cache at the register clock, whatever it held.
    ASSERT_EQ(0, info(fpga));
    // The log, the register accesses and the status count are all reset, so that what follows
    // describes the second call alone.
    bench().clearLog();
    parts().fpga->accesses.clear();
    parts().status->reads = 0;
    ASSERT_EQ(0, info(fpga));
    std::vector<std::uint8_t> reads;
    for (const auto &a : parts().fpga->accesses) {
        EXPECT_FALSE(a.write);
        reads.push_back(a.reg);
    }
    EXPECT_EQ((std::vector<std::uint8_t>{6, 12, 14, 15}), reads);
    EXPECT_EQ(1, parts().status->reads);
    // Two clock changes are expected for five reads: one for the status, and one shared by the
    // four registers. A further entry would mean the clock was set again although it already had
    // the right value.
    std::vector<std::uint32_t> divisors;
    for (const auto &c : bench().calls(Op::setClockDivisor)) divisors.push_back(c.divisor());
    EXPECT_EQ((std::vector<std::uint32_t>{2, 0}), divisors);  // 2 MHz, then "4 MHz"
    EXPECT_TRUE(sleeps(bench()).empty());
}

TEST_F(BoardInfo, VersionAndIdentityTextWithoutTerminatingZero) {
    // Ten characters are cut to the first seven, and the three bytes behind them keep their fill.
    setIdentityText3("ABCDEFGHIJ");
    ASSERT_EQ(0, info(fpga));
    EXPECT_EQ("V1.1######", out.versionBytes());
    EXPECT_EQ("ABCDEFG###", out.textBytes());

    setIdentityText3("FW2");
    // Fresh outputs bring the fill back; otherwise the longer text of the call before would remain
    // behind the three new characters.
    out = InfoOutputs{};
    ASSERT_EQ(0, info(fpga));
    EXPECT_EQ("FW2#######", out.textBytes());

    setIdentityText3("");
    out = InfoOutputs{};
    ASSERT_EQ(0, info(fpga));
    EXPECT_EQ("##########", out.textBytes());
}

TEST_F(BoardInfo, NullPointerOrZeroHandleReadsNothing) {
    // Each pass leaves out exactly one argument: 0 is the handle, 1 to 6 are the byte outputs in
    // order, 7 is the version and 8 the text.
    for (int missing = 0; missing <= 8; ++missing) {
        std::uint8_t b[6] = {};
        char version[8], text[8];
        std::uint8_t *p[6];
        for (int i = 0; i < 6; ++i) p[i] = missing == i + 1 ? nullptr : &b[i];
        EXPECT_EQ(202, omraGetVraxInfo(missing == 0 ? 0 : fpga, p[0], p[1], p[2], p[3], p[4], p[5],
                                       missing == 7 ? nullptr : version,
                                       missing == 8 ? nullptr : text))
            << missing;
    }
    // An empty log after all nine calls shows that the arguments are checked before the first
    // device call.
    EXPECT_TRUE(bench().log.empty());
}

struct InfoFailure {
    const char *name;
    Op op;
    std::uint64_t nth;
    int line;
    std::int32_t code;
    int outputsWritten;  // 0: none; 6: the register outputs; 7: and the version
};

class BoardInfoFailure : public BoardInfo, public ::testing::WithParamInterface<InfoFailure> {};

TEST_P(BoardInfoFailure, StopsAtTheFailingStep) {
    OMRA_SIM_BENCH_ONLY();
    const auto &c = GetParam();
    // The injected 0x3D comes back unchanged from a failed transaction or clock setting, whereas a
    // failed user memory read is reported as 4.
    bench().faults.failNth(c.op, c.nth, 0x3D, c.line);
    EXPECT_EQ(c.code, info(fpga));
    // The flags come from the first read and r15 from the last. When register 15 fails, the flags
    // must still be untouched, so the register outputs are stored together once all the reads have
    // succeeded.
    EXPECT_EQ(c.outputsWritten >= 6, out.flags != 0xEE);
    EXPECT_EQ(c.outputsWritten >= 6, out.r15 != 0xEE);
    // The version needs no further read and is written before the user memory is fetched, so it is
    // present even when that step fails.
    EXPECT_EQ(c.outputsWritten >= 7 ? "V1.1######" : "##########", out.versionBytes());
    EXPECT_EQ("##########", out.textBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BoardInfoFailure,
    ::testing::Values(InfoFailure{"StatusRead", Op::readTransaction, 1, 4, 0x3D, 0},
                      InfoFailure{"StatusClock", Op::setClockDivisor, 1, -1, 0x3D, 0},
                      InfoFailure{"Register6", Op::readTransaction, 1, 1, 0x3D, 0},
                      InfoFailure{"Register15", Op::readTransaction, 4, 1, 0x3D, 0},
                      InfoFailure{"UserMemory", Op::readUserMemory, 1, -1, 4, 7}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoardInfo, InvalidIdentityRecordGives6AfterTheOtherOutputs) {
    // Flipping one bit is enough to make the record invalid while the read itself still succeeds,
    // which separates code 6 from the read failure's 4.
    bench().chips[parts().captureChip].userMemory[3] ^= 0x01;
    EXPECT_EQ(6, info(fpga));
    EXPECT_EQ("V1.1######", out.versionBytes());
    EXPECT_EQ("##########", out.textBytes());
    EXPECT_EQ(0x3F, out.flags);
}

TEST(LibraryVersion, CopiesWithItsZeroWhenThereIsRoom) {
    char buffer[6];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(59, discovery::copyLibraryVersion(nullptr, 10));
    // "V1.1" needs 5 bytes with its zero. A size of 4 is refused outright instead of being filled
    // with a cut text, and 5 is the smallest that works.
    EXPECT_EQ(60, discovery::copyLibraryVersion(buffer, 4));
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(0, discovery::copyLibraryVersion(buffer, 5));
    // Comparing 6 bytes covers the terminating zero and also the byte after it, which must keep
    // its fill.
    EXPECT_EQ(0, std::memcmp(buffer, "V1.1\0#", 6));
}

// ---- closing ----

class CloseBoard : public BenchTest {
protected:
    // The three handles are opened in declaration order. Each helper clears the log once its
    // channel is open, so the log begins empty for the closes, with three handles open.
    std::uint32_t fpga = openSpi(parts().captureChip);
    void *fifo = openFifo();
    std::uint32_t converter = openConverter();

    // Closes made, as "fifo", "fpga", "converter".
    std::vector<std::string> closes() {
        std::vector<std::string> out;
        for (const auto &c : bench().log) {
            if (c.op == Op::close) out.push_back("fifo");
            // Both SPI channels close through the same operation and differ just in the handle. A
            // handle that is neither of the two shows up as "?" and fails the comparison.
            if (c.op == Op::closeChannel)
                out.push_back(c.handle == fpga ? "fpga" : c.handle == converter ? "converter" : "?");
        }
        return out;
    }
};

// closes lists the attempts in order, including one that fails, while stillOpen counts what
// remains of the three handles afterwards.
struct CloseCase {
    const char *name;
    bool passFpga, passFifo, passConverter;
    Op failOp;  // Op::sleep: nothing fails
    std::uint64_t failNth;
    std::int32_t code;
    std::vector<std::string> closes;
    std::size_t stillOpen;
};

class CloseCases : public CloseBoard, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseCases, ClosesThePairThenTheConverter) {
    OMRA_SIM_BENCH_ONLY();
    const auto &c = GetParam();
    if (c.failOp != Op::sleep) bench().faults.failNth(c.failOp, c.failNth, 0x2F);
    EXPECT_EQ(c.code, omraCloseBoard(c.passFpga ? fpga : 0, c.passFifo ? fifo : nullptr,
                                     c.passConverter ? converter : 0));
    EXPECT_EQ(c.closes, closes());
    EXPECT_EQ(c.stillOpen, bench().openHandles());
}

// With closeChannel, failure 1 hits the FPGA and failure 2 the converter, because the FPGA is
// closed first. Their status 0x2F is returned as it is, but a failed FIFO close gives 20. The
// handle whose close failed still counts as open, hence the 1 at the end of those rows.
INSTANTIATE_TEST_SUITE_P(
    Handles, CloseCases,
    ::testing::Values(
        CloseCase{"AllThree", true, true, true, Op::sleep, 0, 0, {"fifo", "fpga", "converter"}, 0},
        CloseCase{"NoneGiven", false, false, false, Op::sleep, 0, 0, {}, 3},
        CloseCase{"ConverterOnly", false, false, true, Op::sleep, 0, 0, {"converter"}, 2},
        // Without the FIFO handle the SPI channel is left alone.
        CloseCase{"FpgaWithoutFifo", true, false, true, Op::sleep, 0, 0, {"converter"}, 2},
        // A failed close stops none of the others: the first failure is returned.
        CloseCase{"FifoWithoutFpga", false, true, true, Op::sleep, 0, 1, {"fifo", "converter"}, 1},
        CloseCase{"FifoCloseFails", true, true, true, Op::close, 1, 20, {"fifo", "fpga", "converter"}, 1},
        CloseCase{"FpgaCloseFails", true, true, true, Op::closeChannel, 1, 0x2F,
                  {"fifo", "fpga", "converter"}, 1},
        CloseCase{"ConverterCloseFails", true, true, true, Op::closeChannel, 2, 0x2F,
                  {"fifo", "fpga", "converter"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A host's whole round on the default bench: search, capture, info, close.
class HostRound : public BenchTest {
protected:
    ScopedTempDir dir;
};

TEST_F(HostRound, SearchCaptureInfoCloseLeavesNothingOpen) {
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    ASSERT_EQ(0, omraSearchBoard(&fpga, &fifo, &converter, &deviceType));
    ASSERT_EQ(27, deviceType);

    // Each channel needs room for one 16-bit code per requested sample, 2000 here.
    std::vector<std::uint16_t> ch0(2000), ch1(2000);
    ASSERT_EQ(0, omraSetVraxAcquisitionMode(fpga, fifo, 2000, 0, 0, 0, deviceType, ch0.data(),
                                            ch1.data()));
    const auto &capture = parts().capture->captures.at(0);
    // The expected codes are computed again from the signal source, starting at the sample where
    // the capture began and at the rate the FPGA is set to. Index 0 picks the first channel, the
    // only one compared.
    EXPECT_EQ(parts().source->codes(0, capture.firstSample, 2000, parts().fpga->sampleRateHz)[0],
              ch0);

    InfoOutputs out;
    ASSERT_EQ(0, omraGetVraxInfo(fpga, &out.flags, &out.setup, &out.clock, &out.clockFlag,
                                 &out.r14, &out.r15, out.version.data(), out.text.data()));
    // "FW0203A" has exactly the seven characters the export copies at most, so it arrives whole
    // and without a zero behind it.
    EXPECT_EQ("FW0203A###", out.textBytes());

    ASSERT_EQ(0, omraCloseBoard(fpga, fifo, converter));
    EXPECT_EQ(0u, bench().openHandles());
}

}  // namespace
}  // namespace omra::testing

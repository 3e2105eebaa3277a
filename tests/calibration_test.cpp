// The converter's forced calibration: its bias rows, its wire traffic and its refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "adc/calibration.hpp"
#include "adc/converter_frame.hpp"
#include "bench_fixture.hpp"

namespace omra::testing {
namespace {

using sim::Op;
using Bytes = std::vector<std::uint8_t>;

struct Write {
    std::uint16_t address;
    Bytes bytes;
    bool operator==(const Write &) const = default;
};

// gtest finds this function by argument-dependent lookup, so a mismatch prints like "0x0104: AA
// 0E" and not as raw bytes.
void PrintTo(const Write &w, std::ostream *os) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X:", w.address);
    *os << text;
    for (auto b : w.bytes) {
        std::snprintf(text, sizeof text, " %02X", b);
        *os << text;
    }
}

// Relies on the record starting with its twelve one-byte fields in the order c0 to c11, as in a
// table row. Reordering the struct would break every comparison made through it.
std::array<std::uint8_t, 12> fieldsOf(const OMRA_ADC_CalBiasDllVal &r) {
    std::array<std::uint8_t, 12> out;
    std::memcpy(out.data(), &r, 12);
    return out;
}

// 0xCC is larger than the values in the expected rows, so a field that still holds it was not
// stored.
OMRA_ADC_CalBiasDllVal untouchedRecord() {
    OMRA_ADC_CalBiasDllVal r;
    std::memset(&r, 0xCC, sizeof r);
    return r;
}

class Calibration : public BenchTest {
protected:
    // Initialised after the BenchTest base, which has to set up the bench before a channel can be
    // opened.
    std::uint32_t handle = openConverter();
    sim::ConverterModel &converter() { return *parts().converter; }

    // Lists the writes that reached the converter model. A transaction made to fail is missing
    // here but still counts in bench().transactions().
    std::vector<Write> writes() {
        std::vector<Write> out;
        for (const auto &w : converter().writes) out.push_back({w.address, w.bytes});
        return out;
    }
};

// Writes every calibration ends with, after the bias writes.
const std::vector<Write> closingWrites = {
    {0x010F, {0x01}}, {0x0008, {0x0E}}, {0x0005, {0x10}}, {0x0005, {0x20}}, {0x0008, {0x00}}};

// One page-access write and the five closing ones, with a 10 ms wait after each: 6 * 10 = 60.
TEST_F(Calibration, SequenceSendsSixWritesWith60MsOfWaits) {
    ASSERT_EQ(0, omraADCForceCalibrationSequence(handle));
    std::vector<Write> expected = {{0x0100, {adc::pageAccessValue}}};
    expected.insert(expected.end(), closingWrites.begin(), closingWrites.end());
    EXPECT_EQ(expected, writes());
    // Round brackets on purpose: they give six elements of 10, where braces would give the two
    // elements 6 and 10.
    EXPECT_EQ((std::vector<std::uint32_t>(6, 10)), sleeps(bench()));
    EXPECT_EQ(60u, bench().sleptMs());
    EXPECT_EQ(0, converter().malformedFrames);
}

TEST_F(Calibration, SequenceStopsAtTheFailingWrite) {
    OMRA_SIM_BENCH_ONLY();
    bench().faults.failNth(Op::writeTransaction, 3, 0x55);
    EXPECT_EQ(0x55, omraADCForceCalibrationSequence(handle));
    EXPECT_EQ(2u, converter().writes.size());
    // The failing third write is attempted but neither arrives nor is waited for, hence three
    // transactions but two writes and two sleeps.
    EXPECT_EQ(3u, bench().transactions().size());
    EXPECT_EQ((std::vector<std::uint32_t>{10, 10}), sleeps(bench()));
}

struct BiasCase {
    const char *name;
    // The row is 4 * group + member, so group 2 with member 3 is row 11. In mode 0 range 16 gives
    // other values than range 15, while in mode 1 even range 200 gives the same row as 0.
    std::uint8_t mode, group, member, range;
    std::uint8_t write1;
    std::array<std::uint8_t, 2> write2, write3;
    std::array<std::uint8_t, 12> record;
};

class BiasRows : public Calibration, public ::testing::WithParamInterface<BiasCase> {};

TEST_P(BiasRows, WireAndRecordCarryTheRow) {
    const BiasCase &c = GetParam();
    auto record = untouchedRecord();
    ASSERT_EQ(0, omraADCForceCalibration(handle, c.mode, c.group, c.member, c.range, &record));

    std::vector<Write> expected = {
        {0x0100, {adc::pageAccessValue}},
        {0x0003, {0x03}},
        {0x0102, {c.write1}},
        {0x0104, {c.write2[0], c.write2[1]}},
        {0x010A, {c.write3[0], c.write3[1]}},
    };
    expected.insert(expected.end(), closingWrites.begin(), closingWrites.end());
    EXPECT_EQ(expected, writes());
    EXPECT_EQ(c.record, fieldsOf(record));
    EXPECT_EQ(0, converter().malformedFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BiasRows,
    ::testing::Values(
        BiasCase{"Mode0Row0", 0, 0, 0, 0, 0x00, {0xAA, 0x0E}, {0x48, 0x00},
                 {3, 2, 2, 2, 2, 2, 0, 0, 2, 1, 0, 0}},
        BiasCase{"Mode0Row0Range15", 0, 0, 0, 15, 0x00, {0xAA, 0x0E}, {0x48, 0x00},
                 {3, 2, 2, 2, 2, 2, 0, 0, 2, 1, 0, 0}},
        BiasCase{"Mode0Row11", 0, 2, 3, 0, 0x00, {0xDD, 0x1D}, {0x48, 0x00},
                 {7, 3, 1, 3, 1, 1, 0, 0, 2, 1, 0, 0}},
        BiasCase{"Mode0Row6", 0, 1, 2, 3, 0x00, {0xEA, 0x16}, {0x40, 0x00},
                 {5, 3, 2, 2, 2, 2, 0, 0, 2, 0, 0, 0}},
        BiasCase{"Mode1Row0", 1, 0, 0, 0, 0x00, {0xAA, 0x0E}, {0x68, 0x0A},
                 {3, 2, 2, 2, 2, 2, 0, 0, 3, 1, 2, 2}},
        BiasCase{"Mode1Row0Range200", 1, 0, 0, 200, 0x00, {0xAA, 0x0E}, {0x68, 0x0A},
                 {3, 2, 2, 2, 2, 2, 0, 0, 3, 1, 2, 2}},
        BiasCase{"Mode1Row2", 1, 0, 2, 0, 0x00, {0xBA, 0x1A}, {0x60, 0x05},
                 {6, 2, 3, 2, 2, 2, 0, 0, 3, 0, 1, 1}},
        BiasCase{"Mode1Row7", 1, 1, 3, 0, 0x00, {0x9D, 0x1D}, {0x68, 0x00},
                 {7, 2, 1, 3, 1, 1, 0, 0, 3, 1, 0, 0}},
        BiasCase{"Mode0Row0Range16", 0, 0, 0, 16, 0x00, {0xEE, 0x1E}, {0x50, 0x00},
                 {7, 3, 2, 3, 2, 2, 0, 0, 2, 2, 0, 0}},
        BiasCase{"Mode0Row2Range255", 0, 0, 2, 255, 0x00, {0xEE, 0x1E}, {0x48, 0x00},
                 {7, 3, 2, 3, 2, 2, 0, 0, 2, 1, 0, 0}},
        BiasCase{"Mode0Row3Range16", 0, 0, 3, 16, 0x00, {0x00, 0x00}, {0x00, 0x00}, {}},
        BiasCase{"Mode0Row11Range16", 0, 2, 3, 16, 0x00, {0x00, 0x00}, {0x00, 0x00}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BiasPacking, EveryColumnLandsInItsBits) {
    // No table row has c6 or c7 set, or c10 unlike c11: a made-up row shows
    // every column's place.
    const adc::BiasRow row = {5, 1, 2, 3, 0, 2, 3, 1, 4, 2, 1, 3};
    const adc::BiasWrites w = adc::packBiasRow(row);
    // c6 sits above c7, two bits each: 3 << 2 | 1 = 0x0D.
    EXPECT_EQ(0x0D, w.reg0102);
    // c1 to c4 from the top down, two bits each: 01 10 11 00 is 0x6C.
    EXPECT_EQ(0x6C, w.reg0104[0]);
    // c0 sits above the two bits of c5: 5 << 2 | 2 = 0x16.
    EXPECT_EQ(0x16, w.reg0104[1]);
    // c8 starts at bit 5 and c9 at bit 3: 4 << 5 | 2 << 3 = 0x90.
    EXPECT_EQ(0x90, w.reg010A[0]);
    // Here the later column is on top, c11 above c10: 3 << 2 | 1 = 0x0D.
    EXPECT_EQ(0x0D, w.reg010A[1]);
}

TEST_F(Calibration, WaitsTotal280MsWithLongPulses) {
    OMRA_ADC_CalBiasDllVal record{};
    ASSERT_EQ(0, omraADCForceCalibration(handle, 0, 0, 0, 0, &record));
    // The two long waits follow the eighth and ninth writes, both to 0x0005, where the bare
    // sequence waits 10 ms. The total is 8 * 10 + 2 * 100 = 280.
    EXPECT_EQ((std::vector<std::uint32_t>{10, 10, 10, 10, 10, 10, 10, 100, 100, 10}),
              sleeps(bench()));
    EXPECT_EQ(280u, bench().sleptMs());
}

TEST_F(Calibration, TwoByteBiasWritesUseTheTwoByteFrame) {
    OMRA_ADC_CalBiasDllVal record{};
    ASSERT_EQ(0, omraADCForceCalibration(handle, 1, 0, 0, 0, &record));
    auto tx = bench().transactions();
    ASSERT_EQ(10u, tx.size());
    EXPECT_EQ((Bytes{0x01, 0x02}), tx[2].control);
    EXPECT_EQ(8u, tx[2].dataBits());
    // A two-byte frame sets 0x20 in the first control byte, so address 0x0104 goes out as 0x21
    // 0x04, while the one-byte write above keeps a plain 0x01.
    EXPECT_EQ((Bytes{0x21, 0x04}), tx[3].control);
    EXPECT_EQ((Bytes{0xAA, 0x0E}), tx[3].data);
    EXPECT_EQ(16u, tx[3].dataBits());
    EXPECT_EQ((Bytes{0x21, 0x0A}), tx[4].control);
    EXPECT_EQ((Bytes{0x68, 0x0A}), tx[4].data);
    EXPECT_EQ(16u, tx[4].dataBits());
}

struct RefusedCase {
    const char *name;
    std::uint8_t mode, group, member;
    std::int32_t status;
};

class RefusedCalibration : public Calibration,
                           public ::testing::WithParamInterface<RefusedCase> {};

// Mode and row are checked after the page and bank writes have gone out, so a refused call has
// still written those two registers. It sends no bias or closing writes and stores nothing in the
// record.
TEST_P(RefusedCalibration, AfterPageAndBankWritesWithRecordUntouched) {
    const RefusedCase &c = GetParam();
    auto record = untouchedRecord();
    EXPECT_EQ(c.status, omraADCForceCalibration(handle, c.mode, c.group, c.member, 0, &record));
    EXPECT_EQ((std::vector<Write>{{0x0100, {adc::pageAccessValue}}, {0x0003, {0x03}}}), writes());
    EXPECT_EQ((std::vector<std::uint32_t>{10, 10}), sleeps(bench()));
    EXPECT_EQ(fieldsOf(untouchedRecord()), fieldsOf(record));
}

// The member is checked by itself: group 0 with member 4 would compute to row 4, which exists.
// Group 64 gives 4 * 64 = 256, which is 0 in eight bits and would pass for row 0 if the product
// were cut to a byte.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCalibration,
    ::testing::Values(RefusedCase{"Mode2", 2, 0, 0, OMRA_ERR_BAD_MODE},
                      RefusedCase{"Mode255", 255, 0, 0, OMRA_ERR_BAD_MODE},
                      RefusedCase{"BadModeBeforeBadRow", 2, 3, 0, OMRA_ERR_BAD_MODE},
                      RefusedCase{"RowGroup3", 0, 3, 0, OMRA_ERR_BAD_BIAS_ROW},
                      RefusedCase{"RowGroup64WrapsIn8Bits", 0, 64, 0, OMRA_ERR_BAD_BIAS_ROW},
                      RefusedCase{"RowMember4", 0, 0, 4, OMRA_ERR_BAD_BIAS_ROW},
                      RefusedCase{"Group2Member4", 1, 2, 4, OMRA_ERR_BAD_BIAS_ROW},
                      RefusedCase{"Member255", 1, 0, 255, OMRA_ERR_BAD_BIAS_ROW}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    int failingWrite;  // 1-based
    // Fields are stored before the write that carries them. Write 3 carries c6 and c7, so its
    // failure leaves 2 fields; write 4 adds c0 to c5 for 8, and write 5 the last four for 12.
    std::size_t fieldsStored;  // in store order: c6 c7, c0..c5, c8..c11
};

class CalibrationFailure : public Calibration,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CalibrationFailure, ReturnsStatusWithFieldsStoredSoFar) {
    OMRA_SIM_BENCH_ONLY();
    const FailureCase &c = GetParam();
    bench().faults.failNth(Op::writeTransaction, std::uint64_t(c.failingWrite), 0x66);
    auto record = untouchedRecord();
    EXPECT_EQ(0x66, omraADCForceCalibration(handle, 0, 2, 3, 0, &record));
    EXPECT_EQ(std::size_t(c.failingWrite - 1), converter().writes.size());
    EXPECT_EQ(std::size_t(c.failingWrite), bench().transactions().size());
    EXPECT_EQ(std::size_t(c.failingWrite - 1), sleeps(bench()).size());

    const std::array<int, 12> storeOrder = {6, 7, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
    const auto row = adc::biasTableA[11];
    auto fields = fieldsOf(record);
    for (std::size_t i = 0; i < storeOrder.size(); ++i) {
        const int k = storeOrder[i];
        // The first fieldsStored entries of storeOrder must hold the row's values, and the rest
        // must still be 0xCC.
        EXPECT_EQ(i < c.fieldsStored ? row[k] : 0xCC, fields[k]) << "field " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationFailure,
                         ::testing::Values(FailureCase{1, 0}, FailureCase{2, 0},
                                           FailureCase{3, 2}, FailureCase{4, 8},
                                           FailureCase{5, 12}, FailureCase{9, 12}));

}  // namespace
}  // namespace omra::testing

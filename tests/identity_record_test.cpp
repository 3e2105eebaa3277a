// Parsing identity records and reading them from a chip's user memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "discovery/identity_record.hpp"

namespace omra::testing {
namespace {

using discovery::IdentityFields;
using discovery::parseIdentityRecord;
using sim::Op;
using namespace std::string_literals;

// A record with its length byte, four starts and data area as given; byte 3
// balances the sum of header and data area to 0 modulo 256.
std::vector<std::uint8_t> record(std::uint8_t length, std::array<std::uint8_t, 4> starts,
                                 const std::string &data, bool balanced = true) {
    // Sized once and copied into, as makeIdentityRecord does: GCC 12 at -O3
    // takes an insert at the end of a 16-byte vector for an out-of-bounds copy.
    std::vector<std::uint8_t> r(16 + data.size(), 0);
    std::copy(data.begin(), data.end(), r.begin() + 16);
    r[0] = 'E';
    r[1] = 'C';
    r[2] = 'V';
    r[4] = length;
    for (int k = 0; k < 4; ++k) r[5 + k] = starts[k];
    r[9] = 0x5A;  // uninterpreted, but counted
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16u + length && i < r.size(); ++i) sum += r[i];
    r[3] = std::uint8_t(0x100 - (sum & 0xFF) + (balanced ? 0 : 1));
    return r;
}

// Output filled with a pattern, so that bytes the parser does not write show.
IdentityFields patterned() {
    IdentityFields f;
    std::memset(&f, 0xCC, sizeof f);
    return f;
}

const std::uint8_t *bytes(const IdentityFields &f) {
    return reinterpret_cast<const std::uint8_t *>(&f);
}

// Parses from a heap copy of exactly `count` bytes, so that a read past them
// is an error under the address sanitizer.
bool parse(const std::vector<std::uint8_t> &r, std::size_t count, IdentityFields *out) {
    std::vector<std::uint8_t> exact(r.begin(), r.begin() + std::ptrdiff_t(count));
    return parseIdentityRecord(exact.data(), std::uint32_t(count), out);
}

struct InvalidCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::size_t count;
};

class InvalidRecord : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidRecord, IsRejected) {
    IdentityFields out{};
    EXPECT_FALSE(parse(GetParam().bytes, GetParam().count, &out));
}

std::vector<std::uint8_t> withMagic(std::vector<std::uint8_t> r, char a, char b) {
    r[0] = std::uint8_t(a);
    r[1] = std::uint8_t(b);
    return r;
}

const auto vrax = record(10, {0, 5, 6, 8}, "VRAX\0r12SN"s, true);

INSTANTIATE_TEST_SUITE_P(
    Identity, InvalidRecord,
    ::testing::Values(
        InvalidCase{"FifteenBytes", record(0, {0, 0, 0, 0}, ""), 15},
        InvalidCase{"LowerCaseMagic", withMagic(vrax, 'e', 'c'), vrax.size()},
        InvalidCase{"SwappedMagic", withMagic(vrax, 'C', 'E'), vrax.size()},
        InvalidCase{"SumIsOneModulo256", record(10, {0, 5, 6, 8}, "VRAX\0r12SN"s, false), 26},
        // The length byte claims more data than was delivered.
        InvalidCase{"LengthPastBytesRead", record(10, {0, 5, 6, 8}, "VRAX\0r12SN"s), 25},
        InvalidCase{"LengthFarPastBytesRead", record(240, {0, 5, 6, 8}, "VRAX\0"s), 21},
        // A text start beyond the data area.
        InvalidCase{"StartPastLength", record(10, {0, 5, 6, 11}, "VRAX\0r12SN"s), 26},
        InvalidCase{"FirstStartAtTheEnd", record(4, {255, 0, 0, 0}, "VRAX"), 20}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IdentityRecord, EmptyRecordIsValidAndLeavesTheSlotsAsTheyWere) {
    IdentityFields out{};
    ASSERT_TRUE(parse(record(0, {0, 0, 0, 0}, ""), 16, &out));
    EXPECT_EQ('V', out.type);
    for (std::size_t i = 1; i < sizeof out; ++i) EXPECT_EQ(0, bytes(out)[i]) << i;
}

TEST(IdentityRecord, ChecksumCoversHeaderAndDataAreaOnly) {
    // Bytes after the data area are delivered but not counted.
    auto r = vrax;
    r.insert(r.end(), {0x01, 0x02, 0x03});
    IdentityFields out{};
    ASSERT_TRUE(parse(r, r.size(), &out));
    EXPECT_STREQ("VRAX", out.slot1);
}

TEST(IdentityRecord, TextsLandInTheirSlots) {
    IdentityFields out{};
    ASSERT_TRUE(parse(vrax, vrax.size(), &out));
    EXPECT_STREQ("VRAX", out.slot1);  // span 5 carries its zero byte
    EXPECT_STREQ("r", out.slot2);
    EXPECT_STREQ("12", out.slot3);
    EXPECT_STREQ("SN", out.slot4);
}

TEST(IdentityRecord, ShortTextLeavesTheRestOfItsSlotUnwritten) {
    IdentityFields out = patterned();
    ASSERT_TRUE(parse(record(4, {0, 2, 4, 4}, "ABCD"), 20, &out));
    const std::uint8_t *b = bytes(out);
    EXPECT_EQ('A', b[1]);
    EXPECT_EQ('B', b[2]);
    EXPECT_EQ(0xCC, b[3]);   // after the text: as it was
    EXPECT_EQ(0, b[20]);     // the slot's last byte
    EXPECT_EQ('C', b[21]);
    EXPECT_EQ('D', b[22]);
    EXPECT_EQ(0xCC, b[23]);
    EXPECT_EQ(0, b[100]);
    EXPECT_EQ(0xCC, b[101]);  // text 3 and 4 are empty
    EXPECT_EQ(0, b[120]);
    EXPECT_EQ(0, b[140]);
}

TEST(IdentityRecord, TextAsLongAsItsSlotKeepsOneByteLess) {
    const std::string text1(20, 'a');
    const std::string text2(100, 'b');
    IdentityFields out = patterned();
    ASSERT_TRUE(parse(record(120, {0, 20, 120, 120}, text1 + text2), 136, &out));
    const std::uint8_t *b = bytes(out);
    for (int i = 1; i <= 19; ++i) EXPECT_EQ('a', b[i]) << i;
    EXPECT_EQ(0, b[20]);
    for (int i = 21; i <= 99; ++i) EXPECT_EQ('b', b[i]) << i;
    EXPECT_EQ(0, b[100]);
}

TEST(IdentityRecord, DescendingStartsEmptyTheFirstSlotOnly) {
    IdentityFields out{};
    ASSERT_TRUE(parse(record(8, {4, 2, 4, 6}, "xxBBCCDD"), 24, &out));
    EXPECT_STREQ("", out.slot1);
    EXPECT_STREQ("BB", out.slot2);
    EXPECT_STREQ("CC", out.slot3);
    EXPECT_STREQ("DD", out.slot4);
}

// ---- reading the user memory ----

class IdentityReaders : public BenchTest {
protected:
    IdentityReaders() : BenchTest("capture-only") {}
    sim::SimChip &chip() { return bench().chips.at(parts().captureChip); }
};

TEST_F(IdentityReaders, AtLocationOpensReadsClosesAndParses) {
    IdentityFields out{};
    ASSERT_EQ(OMRA_OK, discovery::readIdentityAtLocation(bench(), chip().locationA, &out));
    EXPECT_STREQ("VRAX", out.slot1);
    EXPECT_STREQ("FW0203ABCD", out.slot3);

    std::vector<Op> ops;
    for (const auto &c : bench().log) ops.push_back(c.op);
    EXPECT_EQ((std::vector<Op>{Op::openByLocation, Op::readUserMemory, Op::close}), ops);
    EXPECT_EQ(chip().locationA, bench().log[0].locationId());
    EXPECT_EQ(4u, bench().log[0].openMode());
    EXPECT_EQ(256u, bench().log[1].bytesAsked());
    EXPECT_EQ(0u, bench().openHandles());
}

struct ReaderFault {
    const char *name;
    Op op;
    std::int32_t code;
};

class IdentityAtLocationFault : public IdentityReaders,
                                public ::testing::WithParamInterface<ReaderFault> {};

TEST_P(IdentityAtLocationFault, GivesItsCodeAndLeavesNoHandleOpenBehind) {
    bench().faults.failNth(GetParam().op, 1, 0x44);
    IdentityFields out{};
    EXPECT_EQ(GetParam().code, discovery::readIdentityAtLocation(bench(), chip().locationA, &out));
    // A failed close is the one case the handle stays open: nothing can close it.
    EXPECT_EQ(GetParam().op == Op::close ? 1u : 0u, bench().openHandles());
    // A failed read still closes the channel.
    if (GetParam().op == Op::readUserMemory) {
        EXPECT_EQ(1u, bench().calls(Op::close).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Identity, IdentityAtLocationFault,
                         ::testing::Values(ReaderFault{"Open", Op::openByLocation, 3},
                                           ReaderFault{"Read", Op::readUserMemory, 4},
                                           ReaderFault{"Close", Op::close, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IdentityReaders, AtUnknownLocationIsAnOpeningFailure) {
    IdentityFields out{};
    EXPECT_EQ(3, discovery::readIdentityAtLocation(bench(), 0x999, &out));
}

TEST_F(IdentityReaders, InvalidRecordGivesCode6) {
    chip().userMemory[3] ^= 0x10;
    IdentityFields out{};
    EXPECT_EQ(6, discovery::readIdentityAtLocation(bench(), chip().locationA, &out));
    chip().userMemory.clear();  // the ADC module's chip: nothing stored
    EXPECT_EQ(6, discovery::readIdentityAtLocation(bench(), chip().locationA, &out));
}

TEST_F(IdentityReaders, FromHandleReadsAndLeavesTheHandleOpen) {
    OMRA_SIM_BENCH_ONLY();
    const std::uint32_t spi = openSpi(parts().captureChip);
    IdentityFields out{};
    ASSERT_EQ(OMRA_OK, discovery::readIdentityFromHandle(bench(), usb::deviceHandleOf(spi), &out));
    EXPECT_STREQ("VRAX", out.slot1);
    ASSERT_EQ(1u, bench().log.size());
    EXPECT_EQ(Op::readUserMemory, bench().log[0].op);
    EXPECT_EQ(spi, bench().log[0].handle);
    EXPECT_EQ(1u, bench().openHandles());
}

TEST_F(IdentityReaders, FromHandleCodes) {
    OMRA_SIM_BENCH_ONLY();
    IdentityFields out{};
    EXPECT_EQ(8, discovery::readIdentityFromHandle(bench(), nullptr, &out));
    EXPECT_TRUE(bench().log.empty());

    const std::uint32_t spi = openSpi(parts().captureChip);
    bench().faults.failNth(Op::readUserMemory, 1, 0x44);
    EXPECT_EQ(4, discovery::readIdentityFromHandle(bench(), usb::deviceHandleOf(spi), &out));

    chip().userMemory.resize(15);
    EXPECT_EQ(6, discovery::readIdentityFromHandle(bench(), usb::deviceHandleOf(spi), &out));
}

}  // namespace
}  // namespace omra::testing

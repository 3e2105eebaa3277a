// Converter register transactions on the wire: single, lists, ranges and banks.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <numeric>
#include <vector>

#include "adc/converter_frame.hpp"
#include "adc/register_access.hpp"
#include "bench_fixture.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// Each test starts with one open converter. The bench log shows what went over the wire and the
// model shows what arrived, so a failed write appears in the first but not in the second.
class ConverterRegisters : public BenchTest {
protected:
    // Opened while the fixture is constructed. Tests that expect an empty log afterwards also rely
    // on opening leaving no entries in it.
    std::uint32_t handle = openConverter();
    sim::ConverterModel &converter() { return *parts().converter; }

    // Addresses the converter saw read, in order.
    std::vector<std::uint16_t> readAddresses() { return converter().readAddresses; }
};

TEST_F(ConverterRegisters, WriteFrameOnTheWire) {
    OMRA_SIM_BENCH_ONLY();
    // The second and third addresses have bits above the low 13 set, to show what the write frame
    // does with them.
    const std::uint16_t addresses[] = {0x0105, 0xFFFF, 0xE123};
    const std::uint8_t values[] = {0x3C, 0x11, 0x22};
    ASSERT_EQ(0, omraADCWriteRegisters(handle, 3, addresses, values));

    auto tx = bench().transactions();
    ASSERT_EQ(3u, tx.size());
    // The control word is the address masked to 13 bits, high byte first: 0xFFFF goes out as 1F FF
    // and 0xE123 as 01 23. The top bit must be clear here because it marks a read.
    const std::vector<std::vector<std::uint8_t>> control = {{0x01, 0x05}, {0x1F, 0xFF}, {0x01, 0x23}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Op::writeTransaction, tx[i].op);
        EXPECT_EQ(handle, tx[i].handle);
        EXPECT_EQ(0, tx[i].line);
        EXPECT_EQ(control[i], tx[i].control);
        EXPECT_EQ(std::vector<std::uint8_t>{values[i]}, tx[i].data);
        // Clock idle low, data out and chip select idle high, most significant bit first.
        EXPECT_EQ((sim::SpiFrame{.start = {0, 1, 1, 0},
                                 .writeBitOrder = 1,
                                 .controlBits = 16,
                                 .dataFlag = 1,
                                 .dataBits = 8}),
                  tx[i].frame());
    }
    // Here 0xFFFF is an ordinary address with the usual 10 ms wait. Only the list writer turns it
    // into a pause.
    EXPECT_EQ((std::vector<std::uint32_t>{10, 10, 10}), sleeps(bench()));
}

TEST_F(ConverterRegisters, ReadFrameKeepsAddressBits14And13UnderTheReadFlag) {
    OMRA_SIM_BENCH_ONLY();
    std::uint8_t value = 0;
    // A read ORs in 0x8000 without masking, so 0x6123 becomes 0xE123. The write path would have
    // cleared bits 14 and 13.
    ASSERT_EQ(0, adc::readRegister(bench(), handle, 0x6123, &value));
    auto tx = bench().transactions();
    ASSERT_EQ(1u, tx.size());
    EXPECT_EQ(Op::readTransaction, tx[0].op);
    EXPECT_EQ((std::vector<std::uint8_t>{0xE1, 0x23}), tx[0].control);
    EXPECT_EQ((sim::SpiFrame{.start = {0, 1, 1, 0},
                             .writeBitOrder = 1,
                             .controlBits = 16,
                             .readBitOrder = 1,
                             .dataBits = 8}),
              tx[0].frame());
    // The model still answers from 0x0123, so the two extra bits do not change which register is
    // read.
    EXPECT_EQ(converter().value(0x0123), value);
}

TEST_F(ConverterRegisters, WriteWithCountZeroSendsNothing) {
    const std::uint16_t addresses[] = {1};
    const std::uint8_t values[] = {1};
    // A zero count is a successful no-op here, whereas the list writer refuses it with 202.
    EXPECT_EQ(0, omraADCWriteRegisters(handle, 0, addresses, values));
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(ConverterRegisters, FailingWriteReturnsEngineStatusAndStops) {
    OMRA_SIM_BENCH_ONLY();
    // The second of three writes fails. It still counts as a transaction, but the model stores
    // only the first, and the 10 ms wait follows only a write that succeeded.
    bench().faults.failNth(Op::writeTransaction, 2, 0x77);
    const std::uint16_t addresses[] = {0x20, 0x21, 0x22};
    const std::uint8_t values[] = {1, 2, 3};
    EXPECT_EQ(0x77, omraADCWriteRegisters(handle, 3, addresses, values));
    EXPECT_EQ(2u, bench().transactions().size());
    ASSERT_EQ(1u, converter().writes.size());
    EXPECT_EQ(0x20, converter().writes[0].address);
    EXPECT_EQ((std::vector<std::uint32_t>{10}), sleeps(bench()));
}

TEST_F(ConverterRegisters, ListWriterPausesForFFFF) {
    auto d = devices();
    const std::uint16_t addresses[] = {0x0021, 0xFFFF, 0x0022};
    const std::uint8_t values[] = {7, 8, 9};
    // The 0xFFFF entry becomes a 200 ms wait and its value 8 is dropped, so the model sees two
    // writes while three waits are recorded.
    ASSERT_EQ(0, adc::writeRegisterList(d, &handle, 3, addresses, values));
    ASSERT_EQ(2u, converter().writes.size());
    EXPECT_EQ(0x21, converter().writes[0].address);
    EXPECT_EQ(0x22, converter().writes[1].address);
    EXPECT_EQ((std::vector<std::uint32_t>{10, 200, 10}), sleeps(bench()));
}

TEST_F(ConverterRegisters, ListWriterRejectsBadArgumentsWithoutTraffic) {
    auto d = devices();
    const std::uint16_t addresses[] = {1};
    const std::uint8_t values[] = {1};
    // A pointer to a zero handle passes the argument checks, unlike a null pointer, so this call
    // gets as far as the engine and returns its error.
    std::uint32_t zero = 0;
    EXPECT_EQ(202, adc::writeRegisterList(d, nullptr, 1, addresses, values));
    EXPECT_EQ(202, adc::writeRegisterList(d, &handle, 1, nullptr, values));
    EXPECT_EQ(202, adc::writeRegisterList(d, &handle, 1, addresses, nullptr));
    EXPECT_EQ(202, adc::writeRegisterList(d, &handle, 0, addresses, values));
    EXPECT_TRUE(bench().log.empty());
    // The handle's value itself is not checked: the engine reports it.
    EXPECT_NE(0, adc::writeRegisterList(d, &zero, 1, addresses, values));
}

TEST_F(ConverterRegisters, ReadListArgumentChecks) {
    const std::uint16_t addresses[] = {1};
    std::uint8_t values[1] = {0x42};
    std::uint32_t zero = 0;
    // The list reader reports each bad argument as -1 and, unlike the list writer, refuses a zero
    // handle itself. The output buffer must keep its 0x42.
    EXPECT_EQ(-1, omraReadRegList(nullptr, 1, addresses, values));
    EXPECT_EQ(-1, omraReadRegList(&zero, 1, addresses, values));
    EXPECT_EQ(-1, omraReadRegList(&handle, 0, addresses, values));
    EXPECT_EQ(-1, omraReadRegList(&handle, 1, nullptr, values));
    EXPECT_EQ(-1, omraReadRegList(&handle, 1, addresses, nullptr));
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(0x42, values[0]);
}

TEST_F(ConverterRegisters, ReadListThirdReadFails) {
    // Any engine status is flattened to -1, so 0x33 is not visible to the caller. The slot of the
    // failed read is set to 0xFF, later slots stay as they were, and only the two good reads are
    // followed by a 1 ms wait.
    bench().faults.failNth(Op::readTransaction, 3, 0x33);
    const std::uint16_t addresses[] = {0x0000, 0x0001, 0x0003, 0x0005, 0x0006};
    std::uint8_t values[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(-1, omraReadRegList(&handle, 5, addresses, values));
    EXPECT_EQ(converter().value(0), values[0]);
    EXPECT_EQ(converter().value(1), values[1]);
    EXPECT_EQ(0xFF, values[2]);
    EXPECT_EQ(0xA3, values[3]);
    EXPECT_EQ(0xA4, values[4]);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 1}), sleeps(bench()));
}

TEST_F(ConverterRegisters, ReadListReadsEveryAddressAndCountsPast255) {
    // 300 entries would shrink to 44 if the count were held in eight bits.
    std::vector<std::uint16_t> addresses(300);
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i] = std::uint16_t(0x200 + i);
    std::vector<std::uint8_t> values(300, 0);
    ASSERT_EQ(0, omraReadRegList(&handle, 300, addresses.data(), values.data()));
    EXPECT_EQ(addresses, readAddresses());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(converter().value(addresses[i]), values[i]) << i;
    EXPECT_EQ(300u, sleeps(bench()).size());
}

// One inclusive address range, with the registers that should be read from it in order. In the
// table, preamble is true exactly where last is 0x100 or higher, whatever first is.
struct RangeCase {
    std::uint16_t first, last;
    bool preamble;
    std::vector<std::uint16_t> reads;
};

std::vector<std::uint16_t> span(std::uint16_t a, std::uint16_t b) {
    std::vector<std::uint16_t> out;
    // The counter is wider than the addresses so that b = 0xFFFF would still end the loop; a
    // 16-bit counter would wrap to 0 and run on.
    for (std::uint32_t x = a; x <= b; ++x) out.push_back(std::uint16_t(x));
    return out;
}

std::vector<std::uint16_t> join(std::initializer_list<std::vector<std::uint16_t>> parts) {
    std::vector<std::uint16_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class RangeReads : public ConverterRegisters, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeReads, ReadsOnlyReadableAddresses) {
    const RangeCase &c = GetParam();
    // Filled with a marker and longer than the 61 readable registers, so the slot just past the
    // results is in bounds for each row and shows any overrun.
    std::vector<std::uint8_t> values(64, 0xEE);
    auto d = devices();
    ASSERT_EQ(0, adc::readRegisterRange(d, handle, c.first, c.last,
                                        values.data()));
    EXPECT_EQ(c.reads, readAddresses());
    auto tx = bench().transactions();
    std::size_t writes = 0;
    for (const auto &t : tx) writes += t.op == Op::writeTransaction;
    if (c.preamble) {
        ASSERT_EQ(1u, writes);
        // The preamble has to be the very first transaction: one write of pageAccessValue to
        // 0x0100, ahead of the reads.
        EXPECT_EQ(Op::writeTransaction, tx.front().op);
        EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x00}), tx.front().control);
        EXPECT_EQ(std::vector<std::uint8_t>{adc::pageAccessValue}, tx.front().data);
    } else {
        EXPECT_EQ(0u, writes);
    }
    // Results are packed by read order, not by address offset: in the first row 0x003 lands in
    // slot 2 because 0x002 is skipped.
    for (std::size_t i = 0; i < c.reads.size(); ++i)
        EXPECT_EQ(converter().value(c.reads[i]), values[i]) << i;
    EXPECT_EQ(0xEE, values[c.reads.size()]);
    // Each transaction is followed by one wait, and the preamble counts as one.
    EXPECT_EQ(c.reads.size() + (c.preamble ? 1 : 0), sleeps(bench()).size());
    EXPECT_EQ(0, converter().lockedReads);
}

// Gaps are skipped silently, and a range with nothing readable or with its ends reversed still
// succeeds. 0x200 to 0x100 reads nothing yet sends the preamble, and an end of 0xFFFF stops at
// 0x143.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeReads,
    ::testing::Values(
        RangeCase{0x000, 0x0FF, false,
                  join({{0x000, 0x001, 0x003, 0x005, 0x006, 0x008}, span(0x011, 0x017),
                        span(0x020, 0x022)})},
        RangeCase{0x010, 0x100, true, join({span(0x010, 0x017), span(0x020, 0x022), {0x100}})},
        RangeCase{0x009, 0x00F, false, {}},
        RangeCase{0x050, 0x040, false, {}},
        RangeCase{0x200, 0x100, true, {}},
        RangeCase{0x140, 0xFFFF, true, span(0x140, 0x143)}),
    [](const auto &info) {
        char name[32];
        // Both ends go into the name because test names must be unique, and two rows end at 0x100.
        std::snprintf(name, sizeof name, "From%04XTo%04X", info.param.first, info.param.last);
        return std::string(name);
    });

TEST_F(ConverterRegisters, ReadAllIs62TransactionsAnd620Ms) {
    // One slot more than the 61 registers, as a guard. One preamble plus 61 reads make 62
    // transactions, and at 10 ms each that is 620 ms.
    std::array<std::uint8_t, 62> values{};
    values[61] = 0xEE;
    ASSERT_EQ(0, omraADCReadAllRegisters(handle, values.data()));
    EXPECT_EQ(62u, bench().transactions().size());
    EXPECT_EQ(620u, bench().sleptMs());
    EXPECT_EQ(61u, readAddresses().size());
    EXPECT_EQ(0x010, readAddresses()[6]);
    EXPECT_EQ(0x143, readAddresses()[60]);
    EXPECT_EQ(converter().value(0x010), values[6]);
    EXPECT_EQ(0xEE, values[61]);
}

TEST_F(ConverterRegisters, ReadAllFailureReturnsStatusAndKeepsFilledValues) {
    OMRA_SIM_BENCH_ONLY();
    // The fourth read fails, after 0x000, 0x001 and 0x003 have filled slots 0 to 2. Unlike the
    // list reader, this path returns the engine's status and leaves the failed slot untouched.
    bench().faults.failNth(Op::readTransaction, 4, 0x44);
    std::array<std::uint8_t, 61> values{};
    values.fill(0xEE);
    EXPECT_EQ(0x44, omraADCReadAllRegisters(handle, values.data()));
    EXPECT_EQ(converter().value(0), values[0]);
    EXPECT_EQ(converter().value(3), values[2]);
    EXPECT_EQ(0xEE, values[3]);
}

TEST_F(ConverterRegisters, RangeReadStopsWhenThePreambleWriteFails) {
    OMRA_SIM_BENCH_ONLY();
    // The first write is the preamble. When it fails nothing is read, and no wait follows.
    bench().faults.failNth(Op::writeTransaction, 1, 0x45);
    std::array<std::uint8_t, 61> values{};
    values.fill(0xEE);
    EXPECT_EQ(0x45, omraADCReadAllRegisters(handle, values.data()));
    EXPECT_EQ(1u, bench().transactions().size());
    EXPECT_TRUE(readAddresses().empty());
    EXPECT_TRUE(sleeps(bench()).empty());
    EXPECT_EQ(0xEE, values[0]);
}

TEST_F(ConverterRegisters, BankComparisonReadsBothBanks) {
    std::array<std::uint8_t, 61> bank1{}, bank2{};
    ASSERT_EQ(0, omraADCRegComparison(handle, 0x000, 0x008, bank1.data(), bank2.data()));
    const std::uint16_t addrs[] = {0x000, 0x001, 0x003, 0x005, 0x006, 0x008};
    EXPECT_EQ(12u, readAddresses().size());
    EXPECT_EQ(2, converter().selectedBank());
    // Slot 2 is register 0x003, which reads back 1 in the first pass and 2 in the second. The
    // converter is left on bank 2.
    EXPECT_EQ(1, bank1[2]);
    EXPECT_EQ(2, bank2[2]);
    EXPECT_EQ(converter().value(addrs[5]), bank2[5]);

    bench().clearLog();
    // The model keeps its own address list apart from the bench log, so both are cleared before
    // the second comparison.
    converter().readAddresses.clear();
    ASSERT_EQ(0, omraADCRegComparison(handle, 0x120, 0x122, bank1.data(), bank2.data()));
    for (int i = 0; i < 3; ++i) EXPECT_NE(bank1[i], bank2[i]) << "banked register differs";
    // bank select, preamble, 3 reads, bank select, preamble, 3 reads
    EXPECT_EQ(10u, bench().transactions().size());
    auto waits = sleeps(bench());
    EXPECT_EQ(100u, std::accumulate(waits.begin(), waits.end(), 0u));
}

TEST_F(ConverterRegisters, BankComparisonStopsAtFirstFailure) {
    OMRA_SIM_BENCH_ONLY();
    // The range ends below 0x100, so no preamble is sent and the second write is the select of
    // bank 2. The six reads of bank 1 are done by then, and bank2 must keep its filler.
    bench().faults.failNth(Op::writeTransaction, 2, 0x55);
    std::array<std::uint8_t, 61> bank1{}, bank2{};
    bank2.fill(0xEE);
    EXPECT_EQ(0x55, omraADCRegComparison(handle, 0x000, 0x008, bank1.data(), bank2.data()));
    EXPECT_EQ(0xEE, bank2[0]);
    EXPECT_EQ(6u, readAddresses().size());
}

}  // namespace
}  // namespace omra::testing

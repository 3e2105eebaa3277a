// The chip emulator: its EEPROM images, packets and the faults real chips show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "sim/ftdi_eeprom.hpp"
#include "sim/ftdi_emulator.hpp"
#include "sim/presets.hpp"

namespace omra::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::ftdi::BitMode;
using sim::ftdi::Interface;
using sim::ftdi::Result;

// Checks how a payload is cut into packets of at most 64 bytes, two of them status, which leaves
// room for 62 data bytes each.
TEST(FtdiPackets, EveryPacketLeadsWithTheTwoStatusBytes) {
    struct Case {
        std::size_t payload;
        std::vector<std::size_t> packetLengths;
    };
    // The cases sit around the limits. 62 bytes fill one packet, the 63rd starts a second one of 2
    // + 1 = 3 bytes, and 124 fill two exactly with no empty packet after them. No payload at all
    // still gives one packet of status bytes.
    const Case cases[] = {
        {0, {2}}, {3, {5}}, {62, {64}}, {63, {64, 3}}, {124, {64, 64}}, {130, {64, 64, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        Bytes payload(c.payload);
        // The payload counts up from 1, so a byte that is lost, doubled or out of place shows in
        // the comparison.
        std::iota(payload.begin(), payload.end(), std::uint8_t(1));
        Bytes out;
        sim::appendPackets(out, payload.data(), payload.size(), 64);
        std::size_t at = 0, data = 0;
        for (std::size_t len : c.packetLengths) {
            ASSERT_LE(at + len, out.size());
            EXPECT_EQ(0x31, out[at]);
            EXPECT_EQ(0x60, out[at + 1]);
            for (std::size_t i = 2; i < len; ++i) EXPECT_EQ(payload[data++], out[at + i]);
            at += len;
        }
        // Nothing may follow the last expected packet.
        EXPECT_EQ(at, out.size());
    }
}

// Builds an image for a 256-byte part and compares it with offsets written out by hand, so a
// change in the layout cannot slip through by changing builder and check together.
TEST(FtdiEeprom, StringsAndUserAreaAtTheVendorLayout) {
    sim::EepromContents c;
    c.manufacturer = "FTDI";
    c.product = "VRAX";
    c.serial = "OM0001";
    c.userArea = {0x45, 0x43, 0x56};
    c.size = 256;
    const auto image = sim::EepromImage::build(c);
    const Bytes &b = image.bytes();
    ASSERT_EQ(256u, b.size());
    // Three little-endian words: vendor id 0x0403, product id 0x6010 and release 0x0500, the same
    // values the device listing reports.
    EXPECT_EQ((Bytes{0x03, 0x04, 0x10, 0x60, 0x00, 0x05}), Bytes(b.begin() + 2, b.begin() + 8));
    // Offsets (with bit 7 set) and lengths of the three descriptors.
    EXPECT_EQ((Bytes{0x96, 10, 0xA0, 10, 0xAA, 14}), Bytes(b.begin() + 0x0E, b.begin() + 0x14));
    EXPECT_EQ(0x56, b[0x14]);  // a 93C56
    // A USB string descriptor: its whole length, the type 3, then two bytes per character. Four
    // characters give 2 + 4 * 2 = 10, and the six of the serial give 14.
    EXPECT_EQ((Bytes{10, 3, 'F', 0, 'T', 0, 'D', 0, 'I', 0}), Bytes(b.begin() + 0x96, b.begin() + 0xA0));
    EXPECT_EQ((Bytes{10, 3, 'V', 0, 'R', 0, 'A', 0, 'X', 0}), Bytes(b.begin() + 0xA0, b.begin() + 0xAA));
    EXPECT_EQ(14, b[0xAA]);
    // The space between the header and the strings is filled with zeros.
    EXPECT_EQ(Bytes(0x96 - 0x16, 0x00), Bytes(b.begin() + 0x16, b.begin() + 0x96));
    // The user area starts right after the strings: 0x96 + 10 + 10 + 14 = 0xB8. Up to the two
    // checksum bytes at the end that leaves 256 - 2 - 184 = 70 bytes.
    EXPECT_EQ(0xB8u, image.userAreaOffset());
    EXPECT_EQ(256u - 2 - 0xB8, image.userAreaSize());
    // The user area holds the three given bytes, and the byte after them is zero.
    EXPECT_EQ((Bytes{0x45, 0x43, 0x56, 0x00}), Bytes(b.begin() + 0xB8, b.begin() + 0xBC));
    // The checksum is the last word of the image, low byte first.
    EXPECT_EQ(image.checksum(), std::uint16_t(b[254] | b[255] << 8));
}

TEST(FtdiEeprom, ChecksumIsTheChipsRotatingXor) {
    // One word 0x0001 then 62 zero words: 0xAAAA ^ 1, rotated left 63 times.
    auto image = sim::EepromImage::blank(128);
    // A blank image is all 0xFF, so it is cleared before the single bit is set.
    std::fill(image.bytes().begin(), image.bytes().end(), 0x00);
    image.bytes()[0] = 0x01;
    EXPECT_EQ(126u, image.checksumOffset());
    // 0xAAAA ^ 1 is 0xAAAB. Sixty-three turns to the left equal fifteen in a 16-bit word, or one
    // turn to the right: the low 1 moves to the top and gives 0xD555.
    EXPECT_EQ(0xD555, image.checksum());
    EXPECT_EQ(510u, sim::EepromImage::blank(512).checksumOffset());
}

TEST(FtdiEeprom, SmallPartLeavesAShortUserArea) {
    sim::EepromContents c;
    c.product = "VRAX";
    c.serial = "OM00000000042";
    // More than the part can hold: 56 bytes are free, so only the first 56 of these 80 fit.
    c.userArea = Bytes(80, 0x5A);
    c.size = 128;
    const auto image = sim::EepromImage::build(c);
    // The strings' address wraps to just after the header.
    EXPECT_EQ(0x96, image.bytes()[0x0E]);
    // Header of 0x16 bytes, then the manufacturer, product and serial descriptors. The 13
    // characters of the serial take 2 + 26 = 28 bytes, so the user area starts at 70 and has 126 -
    // 70 = 56 bytes.
    EXPECT_EQ(0x16u + 10 + 10 + 28, image.userAreaOffset());
    EXPECT_EQ(126u - image.userAreaOffset(), image.userAreaSize());
    EXPECT_EQ(0x5A, image.bytes()[125]);  // the user area runs up to the checksum
    EXPECT_EQ(image.checksum(), std::uint16_t(image.bytes()[126] | image.bytes()[127] << 8));
}

// Drives the emulator through its channels, without the backend on top. The bench is declared
// before the emulator, which refers to it, and its clock moves only in virtual time, so the tests
// can check durations to the microsecond.
class Emulator : public ::testing::Test {
protected:
    sim::Bench sim{"both"};
    sim::FtdiEmulator emu{sim.bench};
    std::size_t capture = sim.parts.captureChip;
    std::size_t adc = sim.parts.adcChip;

    // A failed opening is recorded but does not stop the test, and the channel returned is then
    // null. Callers use it unchecked.
    std::unique_ptr<sim::ftdi::Channel> open(std::size_t chip, Interface which) {
        std::unique_ptr<sim::ftdi::Channel> channel;
        EXPECT_EQ(Result::ok, emu.open(emu.chips[chip].path, which, channel));
        return channel;
    }
    // Opens the first channel and puts it in command mode, which opening alone does not do.
    std::unique_ptr<sim::ftdi::Channel> openMpsse(std::size_t chip) {
        auto a = open(chip, Interface::a);
        EXPECT_EQ(Result::ok, a->setBitMode(0, BitMode::mpsse));
        return a;
    }
    // Gives back the result only. The number of bytes written is dropped, so a test that cares
    // about a partial write has to call write itself.
    static Result send(sim::ftdi::Channel &c, const Bytes &bytes) {
        std::size_t written = 0;
        return c.write(bytes.data(), bytes.size(), &written);
    }
    // One read; the data bytes with the status bytes taken out.
    static Bytes receive(sim::ftdi::Channel &c, std::size_t capacity = 64,
                         Result expect = Result::ok, Bytes *raw = nullptr) {
        // The capacity must be a multiple of the packet size, since the channel refuses other
        // lengths.
        Bytes buffer(capacity);
        std::size_t got = 0;
        EXPECT_EQ(expect, c.read(buffer.data(), capacity, &got));
        buffer.resize(got);
        // The optional raw copy keeps the status bytes, for tests that check the packet sizes or
        // the status itself.
        if (raw) *raw = buffer;
        return strip(buffer, c.packetSize());
    }
    // Walks the buffer in steps of the packet size. The last packet may be short, so its end is
    // cut at the end of the buffer. Each packet must have at least its two status bytes.
    static Bytes strip(const Bytes &raw, std::size_t packetSize) {
        Bytes data;
        for (std::size_t at = 0; at < raw.size(); at += packetSize) {
            // Only the first status byte is checked here, because the second one changes when the
            // chip reports an overrun.
            EXPECT_EQ(0x31, raw[at]);
            data.insert(data.end(), raw.begin() + std::ptrdiff_t(at + 2),
                        raw.begin() + std::ptrdiff_t(std::min(raw.size(), at + packetSize)));
        }
        return data;
    }
    // The bytes go into the bench's FIFO first, and then the emulator is told that data is there
    // from this moment on, which starts its timing.
    void fillFifo(std::size_t count) {
        Bytes bytes(count);
        // Steps of 7 run through all 256 byte values before they repeat, so a lost or shifted byte
        // shows up in the comparison.
        for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(i * 7 + 1);
        sim.parts.fifo->push(bytes.data(), bytes.size());
        emu.fifoFilledNow(capture);
        // Holds the latest fill only. After a second call the bytes of the first are no longer
        // part of what the tests expect.
        expected = bytes;
    }
    Bytes expected;
};

TEST_F(Emulator, ListsEachChipWithItsStringsAndPort) {
    std::vector<sim::ftdi::DeviceInfo> devices;
    ASSERT_EQ(Result::ok, emu.listDevices(devices));
    ASSERT_EQ(2u, devices.size());
    // While both chips are plugged in, the list has the order of the bench's chips, so the chip
    // numbers can index it.
    EXPECT_EQ("VRAX", devices[capture].product);
    EXPECT_EQ("ADC MODULE", devices[adc].product);
    for (const auto &d : devices) {
        EXPECT_EQ(0x0403, d.vendorId);
        EXPECT_EQ(0x6010, d.productId);
        EXPECT_EQ(0x0500, d.release);
        EXPECT_EQ(2, d.interfaceCount);
        EXPECT_EQ(64, d.packetSize);
        EXPECT_EQ(sim::ftdi::Access::ok, d.access);
    }
    // Both chips have the same ids, so the path is what tells them apart when one is opened.
    EXPECT_FALSE(devices[0].path == devices[1].path);
}

// The chip answers an unknown command with 0xFA and the command itself. The test follows when that
// short answer leaves the chip: at the end of a latency period, or at once when 0x87 asks for it.
TEST_F(Emulator, BadOpcodeEchoWaitsForTheLatencyTimerOrSendImmediate) {
    auto a = openMpsse(capture);
    // Nothing to send: the status bytes alone when the timer (running since
    // the chip came up) ends its period.
    EXPECT_EQ(Bytes{}, receive(*a));
    // The latency timer starts at 16 ms, which is 16000 microseconds of virtual time.
    EXPECT_EQ(16000u, sim.bench.nowUs());
    ASSERT_EQ(Result::ok, send(*a, {0xAA}));
    EXPECT_EQ((Bytes{0xFA, 0xAA}), receive(*a));
    // The short packet goes a timer period after the last one.
    EXPECT_EQ(32000u, sim.bench.nowUs());
    // The 0x87 after the bad command sends the answer straight away, so the clock stands still
    // during the read that follows.
    ASSERT_EQ(Result::ok, send(*a, {0xAB, 0x87}));
    const auto t1 = sim.bench.nowUs();
    EXPECT_EQ((Bytes{0xFA, 0xAB}), receive(*a));
    EXPECT_EQ(t1, sim.bench.nowUs());
    // Nothing more to send: a packet of the status bytes alone, a timer later.
    EXPECT_EQ(Bytes{}, receive(*a));
    EXPECT_EQ(t1 + 16000, sim.bench.nowUs());
}

TEST_F(Emulator, TransactionsReachTheBenchModelsAsTheSpiEngineGivesThem) {
    auto a = openMpsse(adc);
    // Clearing the log makes the write below the first transaction in it, whatever opening the
    // channel recorded.
    sim.bench.clearLog();
    // A register write of 0x3C to 0x0105: control word then data, out on the
    // falling edge, most significant bit first, between two chip-select edges.
    ASSERT_EQ(Result::ok,
              send(*a, {0x80, 0x0A, 0x0B, 0x80, 0x02, 0x0B, 0x11, 0x02, 0x00, 0x01, 0x05, 0x3C,
                        0x80, 0x0A, 0x0B}));
    // The length field of a clocking command is one less than the count, so 0x02, 0x00 announces
    // three bytes: the address 0x01, 0x05 and the value 0x3C. Bit 3 of the pin value falls before
    // them (0x0A to 0x02) and rises after them, which frames them as one transaction.
    ASSERT_EQ(1u, sim.parts.converter->writes.size());
    EXPECT_EQ(0x0105, sim.parts.converter->writes[0].address);
    EXPECT_EQ(0x3C, sim.parts.converter->value(0x0105));
    auto tx = sim.bench.transactions();
    ASSERT_EQ(1u, tx.size());
    // The three bytes reach the bench split into a 16-bit control word and the data after it.
    EXPECT_EQ((Bytes{0x01, 0x05}), tx[0].control);
    EXPECT_EQ((Bytes{0x3C}), tx[0].data);
    EXPECT_EQ((sim::SpiFrame{.start = {0, 1, 1, 0},
                             .writeBitOrder = 1,
                             .controlBits = 16,
                             .dataFlag = 1,
                             .dataBits = 8}),
              tx[0].frame());

    // A read of 0x0123: control out, 8 bits in on the falling edge.
    ASSERT_EQ(Result::ok, send(*a, {0x80, 0x02, 0x0B, 0x11, 0x01, 0x00, 0x81, 0x23, 0x24, 0x00,
                                    0x00, 0x80, 0x0A, 0x0B, 0x87}));
    // The control word 0x8123 is the address 0x0123 with its top bit set, which makes it a read.
    // The length 0x00, 0x00 then clocks in one byte, and 0x87 sends it without waiting for the
    // timer.
    EXPECT_EQ((Bytes{sim.parts.converter->value(0x0123)}), receive(*a));
    // The log was not cleared in between, so the read is the second entry.
    tx = sim.bench.transactions();
    ASSERT_EQ(2u, tx.size());
    EXPECT_EQ(sim::Op::readTransaction, tx[1].op);
    EXPECT_EQ((sim::SpiFrame{.start = {0, 1, 1, 0},
                             .writeBitOrder = 1,
                             .controlBits = 16,
                             .readBitOrder = 1,
                             .dataBits = 8}),
              tx[1].frame());
}

TEST_F(Emulator, BenchFaultOnATransactionFailsItsWrite) {
    auto a = openMpsse(adc);
    // Plans the failure of the next write transaction, with the code 0x77.
    sim.bench.faults.failNth(sim::Op::writeTransaction, 1, 0x77);
    EXPECT_EQ(Result::ioError, send(*a, {0x80, 0x02, 0x0B, 0x11, 0x02, 0x00, 0x01, 0x05, 0x3C,
                                         0x80, 0x0A, 0x0B}));
    // The channel itself only reports an I/O error. The bench's own code is kept in the error
    // text.
    EXPECT_NE(std::string::npos, a->lastError().find("0x77"));
    // The failed transaction must not have changed the converter model.
    EXPECT_TRUE(sim.parts.converter->writes.empty());
}

TEST_F(Emulator, PinAndClockCommandsReachTheBenchAsItsOwnOperations) {
    auto a = openMpsse(capture);
    // The log is checked as a whole at the end of the test, so it must not contain what opening
    // the channel did.
    sim.bench.clearLog();
    // Loopback off with the divisor: the channel's set-up, pins included.
    ASSERT_EQ(Result::ok, send(*a, {0x85, 0x86, 0x00, 0x00, 0x80, 0xF8, 0xFB, 0x82, 0x00, 0x00,
                                    0x83, 0x87}));
    // 0xF1 has bit 1 clear and 0xF3, after the wait, has it set. The level changes with virtual
    // time alone, with no command in between.
    EXPECT_EQ((Bytes{0xF1}), receive(*a));  // pin 2 still low
    sim.bench.sleepMs(5);
    ASSERT_EQ(Result::ok, send(*a, {0x83, 0x87}));
    EXPECT_EQ((Bytes{0xF3}), receive(*a));
    EXPECT_EQ(0u, sim.bench.chips[capture].lastInitDivisor);
    // Without the loopback command in front, the divisor is a change of clock and not a new
    // set-up. The bench therefore logs setClockDivisor here, and initChannel for the first
    // sequence.
    ASSERT_EQ(Result::ok, send(*a, {0x86, 0x05, 0x00, 0x80, 0xF8, 0xFB, 0x82, 0x00, 0x01}));
    const auto log = sim.bench.log;
    std::vector<sim::Op> ops;
    for (const auto &c : log) ops.push_back(c.op);
    // The sleep is in the log too, so the two pin reads are not neighbours and the divisor is
    // entry 4.
    EXPECT_EQ((std::vector<sim::Op>{sim::Op::initChannel, sim::Op::readUpperPins, sim::Op::sleep,
                                    sim::Op::readUpperPins, sim::Op::setClockDivisor,
                                    sim::Op::setUpperPins}),
              ops);
    EXPECT_EQ(5u, log[4].divisor());
    // The 0x82 command carries a value and then a direction. Here they are 0x00 and 0x01, so pin 0
    // becomes an output at low level.
    EXPECT_EQ(1u, log[5].pins().pin[0].direction);
    // The chip-select levels come from the 0x80 command before it, whose value 0xF8 has bits 3 to
    // 7 high.
    EXPECT_EQ(1u, log[5].chipSelects().idleLevel[4]);

    // A fault the bench's plan puts on one of them fails the write.
    sim.bench.faults.failNth(sim::Op::readUpperPins, 1, 0x42);
    // Two pin reads have already succeeded, so the count of one runs from the moment the fault was
    // planned and hits this read.
    EXPECT_EQ(Result::ioError, send(*a, {0x83, 0x87}));
}

TEST_F(Emulator, FifoDeliversAtTheWireRate) {
    auto b = open(capture, Interface::b);
    fillFifo(10000);
    const auto t0 = sim.bench.nowUs();
    Bytes raw;
    const Bytes data = receive(*b, 4096, Result::ok, &raw);
    EXPECT_EQ(4096u, raw.size());
    // A read of 4096 bytes holds 64 packets with 62 data bytes each, 3968 in all. The rest of the
    // 10000 bytes stays in the FIFO.
    ASSERT_EQ(64u * 62, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin()));
    // 3968 bytes at 1 MB/s.
    EXPECT_NEAR(double(t0 + 3968), double(sim.bench.nowUs()), 64.0);
}

TEST_F(Emulator, ReadsInFlightKeepTheWireBusy) {
    auto b = open(capture, Interface::b);
    fillFifo(3 * 3968);
    const auto t0 = sim.bench.nowUs();
    // All three reads are queued before the first is collected, so the chip can go on sending
    // while the host handles a finished one.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Result::ok, b->submitRead(4096));
    EXPECT_EQ(3u, b->readsInFlight());
    // Purging is refused while reads are in flight, so a caller has to collect them first.
    EXPECT_EQ(Result::invalidArgument, b->purge(true, true));
    Bytes all;
    // The reads come back in the order they were submitted, so joining their data gives the bytes
    // in FIFO order.
    for (int i = 0; i < 3; ++i) {
        Bytes buffer(4096);
        std::size_t got = 0;
        ASSERT_EQ(Result::ok, b->reapRead(buffer.data(), buffer.size(), &got));
        buffer.resize(got);
        const Bytes data = strip(buffer, 64);
        all.insert(all.end(), data.begin(), data.end());
    }
    EXPECT_EQ(expected, all);
    // Three reads take 3 * 3968 = 11904 microseconds with no pause between them. Had the wire gone
    // idle between reads, the total would be longer.
    EXPECT_NEAR(double(t0 + 3 * 3968), double(sim.bench.nowUs()), 64.0);
    EXPECT_EQ(Result::invalidArgument, b->reapRead(nullptr, 64, nullptr));
}

TEST_F(Emulator, OverrunSwitchLosesWhatFindsTheBufferFull) {
    for (bool overrun : {false, true}) {
        SCOPED_TRACE(overrun);
        // A new bench and emulator for each pass, so the bytes and the loss count of the first
        // pass do not reach the second.
        sim::Bench s{"capture-only"};
        sim::FtdiEmulator e{s.bench};
        e.chips[0].fifo.overrunSwitch = overrun;
        std::unique_ptr<sim::ftdi::Channel> b;
        ASSERT_EQ(Result::ok, e.open(e.chips[0].path, Interface::b, b));
        Bytes bytes(2000, 0x11);
        s.parts.fifo->push(bytes.data(), bytes.size());
        e.fifoFilledNow(0);
        // Ten milliseconds are long enough for all 2000 bytes to arrive at the wire rate, so the
        // outcome depends on the buffer and not on timing.
        s.bench.sleepMs(10);  // nobody reads: the chip's 384 bytes fill up
        Bytes raw;
        std::size_t received = 0;
        // Forty reads are more than the data needs. The extra ones bring status bytes only and
        // would show any byte that came late or twice.
        for (int i = 0; i < 40; ++i) {
            Bytes buffer(4096);
            std::size_t got = 0;
            ASSERT_EQ(Result::ok, b->read(buffer.data(), buffer.size(), &got));
            // Only the first packet's status is kept, as that is the one in which the overrun has
            // to be reported.
            if (i == 0) raw.assign(buffer.begin(), buffer.begin() + 2);
            received += strip(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(got)), 64).size();
        }
        // With the switch on, the 384 buffered bytes survive and 2000 - 384 = 1616 are lost. With
        // it off, the rest waits outside the chip and everything arrives.
        EXPECT_EQ(overrun ? 384u : 2000u, received);
        EXPECT_EQ(overrun ? 1616u : 0u, e.chips[0].fifo.lostBytes);
        EXPECT_EQ(overrun ? 0x62 : 0x60, raw[1]);  // line status bit 1: overrun
    }
}

TEST_F(Emulator, StalledFifoSendsStatusBytesEveryLatencyPeriod) {
    auto b = open(capture, Interface::b);
    emu.chips[capture].fifo.stalled = true;
    // A short latency period makes the status packets come every 2 ms instead of the usual 16.
    ASSERT_EQ(Result::ok, b->setLatencyTimer(2));
    // There is data in the FIFO, so the empty packets come from the stall and not from a lack of
    // bytes.
    fillFifo(1000);
    const auto t0 = sim.bench.nowUs();
    for (int i = 0; i < 5; ++i) {
        Bytes raw;
        EXPECT_EQ(Bytes{}, receive(*b, 4096, Result::ok, &raw));
        EXPECT_EQ(2u, raw.size());
    }
    // The first at once (the timer ran out long ago) at the cost of a frame,
    // then one each 2 ms.
    EXPECT_EQ(t0 + 4 * 2000, sim.bench.nowUs());
    // A latency timer past the read time-out ends the read with a time-out.
    ASSERT_EQ(Result::ok, b->setLatencyTimer(255));
    // Both time-outs are 100 ms. That is less than the 255 ms latency period, so the read gives up
    // before the next status packet is due.
    ASSERT_EQ(Result::ok, b->setTimeouts(100, 100));
    const auto t1 = sim.bench.nowUs();
    EXPECT_EQ(Bytes{}, receive(*b, 4096, Result::timeout));
    EXPECT_EQ(t1 + 100000, sim.bench.nowUs());
}

// Two faults at once: a few reads that bring nothing at all, not even status bytes, and packets in
// between that carry status only. The data must still come through complete and in order.
TEST_F(Emulator, ZeroLengthAndStatusOnlyReadsStillCostTimeAndLoseNothing) {
    auto b = open(capture, Interface::b);
    emu.chips[capture].faults.zeroLengthReads = 3;
    emu.chips[capture].faults.statusOnlyEvery = 5;
    fillFifo(2000);
    Bytes all;
    std::uint64_t before = sim.bench.nowUs();
    // The loop is limited to 200 reads, so lost data ends in a failed comparison below and not in
    // an endless loop.
    for (int i = 0; i < 200 && all.size() < 2000; ++i) {
        Bytes buffer(4096);
        std::size_t got = 0;
        ASSERT_EQ(Result::ok, b->read(buffer.data(), buffer.size(), &got));
        const Bytes data = strip(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(got)), 64);
        // A read that brings nothing costs time: a poll without pause still
        // meets its deadline.
        if (data.empty()) {
            EXPECT_GT(sim.bench.nowUs(), before);
        }
        before = sim.bench.nowUs();
        all.insert(all.end(), data.begin(), data.end());
    }
    EXPECT_EQ(expected, all);
    // This fault is a budget that each empty read uses up, whereas statusOnlyEvery goes on acting
    // for as long as it is set.
    EXPECT_EQ(0u, emu.chips[capture].faults.zeroLengthReads);
}

TEST_F(Emulator, UnpluggedMidReadGivesDisconnectedAndLeavesTheBus) {
    auto b = open(capture, Interface::b);
    auto a = openMpsse(capture);
    emu.chips[capture].faults.unplugAfterFifoBytes = 1000;
    fillFifo(5000);
    Bytes raw;
    // The read that meets the unplugging reports disconnected and still hands over the 1000 bytes
    // that came before it, so the count must be looked at on failure as well.
    const Bytes first = receive(*b, 4096, Result::disconnected, &raw);
    EXPECT_EQ(1000u, first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
    // The unplugging is seen on the FIFO channel, but it takes the whole chip away, so the other
    // channel fails too.
    EXPECT_EQ(Result::disconnected, send(*a, {0x87}));
    EXPECT_EQ(Result::disconnected, b->setLatencyTimer(16));
    std::vector<sim::ftdi::DeviceInfo> devices;
    ASSERT_EQ(Result::ok, emu.listDevices(devices));
    EXPECT_EQ(1u, devices.size());
    std::unique_ptr<sim::ftdi::Channel> again;
    // The path is still known to the emulator, but with the chip gone it leads to no device.
    EXPECT_EQ(Result::notFound, emu.open(emu.chips[capture].path, Interface::b, again));
    // Closing succeeds on a channel whose chip has gone. That is what lets a host give back its
    // handles, and the bench's count must drop to zero as well.
    EXPECT_EQ(Result::ok, b->close());
    EXPECT_EQ(Result::ok, a->close());
    EXPECT_EQ(0u, emu.openChannels());
    EXPECT_EQ(0u, sim.bench.openHandles());
}

TEST_F(Emulator, ChannelLeftInTheCommandModeAnswersItsBytes) {
    // The mode is set before the channel is opened and survives the opening, so a host cannot rely
    // on finding a new channel in its default mode.
    emu.leaveInMode(capture, Interface::b, BitMode::mpsse);
    auto b = open(capture, Interface::b);
    fillFifo(100);
    ASSERT_EQ(Result::ok, send(*b, {0x00}));
    // The FIFO is off and the byte meant for the FPGA is a bad command.
    EXPECT_EQ((Bytes{0xFA, 0x00}), receive(*b, 4096));
    // Resetting the mode turns the FIFO back on, and the purge clears what is left in the buffers.
    // The read after the second fill returns exactly that fill, with nothing of the first before
    // it.
    ASSERT_EQ(Result::ok, b->setBitMode(0, BitMode::reset));
    ASSERT_EQ(Result::ok, b->purge(true, true));
    fillFifo(100);
    EXPECT_EQ(expected, receive(*b, 4096));

    // Channel A left in serial mode: commands go out as serial data, no answer.
    std::unique_ptr<sim::ftdi::Channel> a;
    ASSERT_EQ(Result::ok, emu.open(emu.chips[adc].path, Interface::a, a));
    // The same bad command that command mode answers with 0xFA gets no answer here, and the 0x87
    // has no effect either. The read brings status bytes only.
    ASSERT_EQ(Result::ok, send(*a, {0xAA, 0x87}));
    EXPECT_EQ(Bytes{}, receive(*a));
}

TEST_F(Emulator, EepromAsTheChipReadsIt) {
    auto a = open(capture, Interface::a);
    Bytes image;
    ASSERT_EQ(Result::ok, a->readEeprom(image));
    ASSERT_EQ(256u, image.size());
    const auto &record = sim.bench.chips[capture].userMemory;
    // The offset depends on the length of the strings, so it is asked from the image and not
    // written as a number.
    const std::size_t at = emu.eeprom(capture).userAreaOffset();
    EXPECT_TRUE(std::equal(record.begin(), record.end(), image.begin() + std::ptrdiff_t(at)));

    // The override applies at once to the channel that is already open, and the image read back
    // has the size of the new part, 128 bytes and not 256.
    emu.chips[capture].image = sim::EepromImage::blank(128);
    ASSERT_EQ(Result::ok, a->readEeprom(image));
    EXPECT_EQ(Bytes(128, 0xFF), image);
    std::vector<sim::ftdi::DeviceInfo> devices;
    ASSERT_EQ(Result::ok, emu.listDevices(devices));
    EXPECT_EQ("Dual RS232", devices[capture].product);  // the chip's own default

    // The read now fails as an I/O error, unlike a blank part, which reads without an error and
    // gives 0xFF throughout.
    sim.bench.chips[capture].userMemoryReadable = false;
    EXPECT_EQ(Result::ioError, a->readEeprom(image));
}

TEST_F(Emulator, PermissionAndClaimFaults) {
    emu.chips[capture].faults.access = sim::ftdi::Access::denied;
    std::vector<sim::ftdi::DeviceInfo> devices;
    ASSERT_EQ(Result::ok, emu.listDevices(devices));
    EXPECT_EQ(sim::ftdi::Access::denied, devices[capture].access);
    // The strings cannot be read without permission, so the product is empty although the chip is
    // still in the list.
    EXPECT_EQ("", devices[capture].product);
    std::unique_ptr<sim::ftdi::Channel> channel;
    EXPECT_EQ(Result::accessDenied, emu.open(emu.chips[capture].path, Interface::a, channel));

    // This channel has to stay open for the next check, since it is what holds the claim on the
    // interface.
    auto b = open(adc, Interface::b);
    EXPECT_EQ(Result::busy, emu.open(emu.chips[adc].path, Interface::b, channel));
    EXPECT_EQ(Result::notFound, emu.open({9, {9}}, Interface::a, channel));
}

// Each call breaks one rule and must be refused as the caller's mistake, apart from faults of the
// chip, which have results of their own.
TEST_F(Emulator, CallerErrorsAreInvalidArguments) {
    auto b = open(capture, Interface::b);
    Bytes buffer(100);
    std::size_t n = 0;
    // 100 is not a multiple of the 64-byte packet, so the last packet might not fit into the
    // buffer.
    EXPECT_EQ(Result::invalidArgument, b->read(buffer.data(), 100, &n));
    EXPECT_EQ(Result::invalidArgument, b->submitRead(0));
    EXPECT_EQ(Result::invalidArgument, b->purge(false, false));
    EXPECT_EQ(Result::invalidArgument, b->setTimeouts(0, 10));
    EXPECT_EQ(Result::invalidArgument, b->setLatencyTimer(0));
    EXPECT_EQ(Result::invalidArgument, b->write(buffer.data(), 0, &n));
    EXPECT_EQ(Result::ok, b->close());
    // Closing twice is allowed and does nothing more, while any other use after closing, like the
    // reset below, is refused.
    EXPECT_EQ(Result::ok, b->close());
    EXPECT_EQ(Result::invalidArgument, b->reset());
}

}  // namespace
}  // namespace omra::testing

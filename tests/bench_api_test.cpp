// The C++ bench API against the exports it stands beside: the same flash
// steps with progress and cancel, the exports' register order, clock lines
// and synthesizer words.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bench_fixture.hpp"
#include "omra/bench.hpp"
#include "omra/omra.h"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

// Neighbouring bytes differ by 13 modulo 256, and the i >> 8 term shifts every further 256-byte
// block by one. Byte 0 is 5 while byte 256 is 6, so a page stored at the next page's place does
// not compare equal.
std::vector<std::uint8_t> patternImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = std::uint8_t(i * 13 + (i >> 8) + 5);
    return image;
}

struct Report {
    FlashPhase phase;
    std::size_t done;
    std::size_t total;
    bool operator==(const Report &) const = default;
};

void PrintTo(const Report &r, std::ostream *os) {
    *os << "{" << int(r.phase) << ", " << r.done << "/" << r.total << "}";
}

class FlashApi : public BenchTest {
protected:
    // The initializer of fpga runs before this body, so the channel is already open when advanceUs
    // is called.
    FlashApi() : BenchTest("capture-only") { bench().advanceUs(1'000'000); }

    // openSpi clears the bench log after opening. A test that later finds the log empty has
    // therefore shown that its calls never got as far as the bench.
    std::uint32_t fpga = openSpi(parts().captureChip);
    sim::ConfigFlashModel &flash() { return *parts().flash; }

    // Records every report; cancels at the report numbered `cancelAt`.
    FlashProgress recorder(std::vector<Report> &reports, std::size_t cancelAt = SIZE_MAX) {
        // The vector is captured by reference and must outlive the returned callback; cancelAt is
        // copied.
        return [&reports, cancelAt](FlashPhase phase, std::size_t done, std::size_t total) {
            reports.push_back({phase, done, total});
            // The report is stored first, so size() - 1 is its own number, counted from 0.
            // Returning false asks for the cancel: with cancelAt 0 the very first report does so,
            // and the default SIZE_MAX is out of reach.
            return reports.size() - 1 != cancelAt;
        };
    }
};

TEST_F(FlashApi, ReportsTheEraseAndEveryPageThenReadsTheImageBack) {
    // 600 bytes take three 256-byte pages, the last one holding 88 bytes, hence the programming
    // total of 3. Each phase starts with a report of 0 done, which gives the caller a chance to
    // cancel before any work of that phase.
    const auto image = patternImage(600);
    std::vector<Report> reports;
    ASSERT_EQ(OMRA_OK, programFlash(fpga, image, recorder(reports)));
    const std::vector<Report> expected{{FlashPhase::erasing, 0, 1},     {FlashPhase::erasing, 1, 1},
                                       {FlashPhase::programming, 0, 3}, {FlashPhase::programming, 1, 3},
                                       {FlashPhase::programming, 2, 3}, {FlashPhase::programming, 3, 3}};
    EXPECT_EQ(expected, reports);
    EXPECT_EQ(1, flash().erases);
    EXPECT_EQ(image, flash().contents(0, 600));

    std::vector<std::uint8_t> back;
    reports.clear();
    ASSERT_EQ(OMRA_OK, readFlash(fpga, 0, 600, back, recorder(reports)));
    EXPECT_EQ(image, back);
    // Just the final report is compared here; the step size of a longer read is checked in the
    // cancel test below.
    EXPECT_EQ((Report{FlashPhase::reading, 3, 3}), reports.back());
    // Past the image the flash reads erased.
    ASSERT_EQ(OMRA_OK, readFlash(fpga, 600, 4, back));
    EXPECT_EQ(std::vector<std::uint8_t>(4, 0xFF), back);
}

TEST_F(FlashApi, ACancelBeforeTheEraseTouchesNothing) {
    std::vector<Report> reports;
    // Report 0 is "erasing, 0 of 1" and comes ahead of the erase command, so refusing it must
    // leave both the flash and the log untouched.
    EXPECT_EQ(OMRA_ERR_CANCELLED, programFlash(fpga, patternImage(600), recorder(reports, 0)));
    EXPECT_EQ(1u, reports.size());
    EXPECT_EQ(0, flash().erases);
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(FlashApi, ACancelBetweenPagesStopsThereAndTheNextRunPrograms) {
    bench().chips.at(parts().captureChip).pin2Level = 0;  // pin 1 is held while programming
    std::vector<Report> reports;
    // Reports 0, 1 are the erase, 2 is before page 0, 3 before page 1.
    EXPECT_EQ(OMRA_ERR_CANCELLED, programFlash(fpga, patternImage(1000), recorder(reports, 3)));
    EXPECT_EQ(1u, flash().pageWrites.size());
    EXPECT_EQ(0u, bench().chips.at(parts().captureChip).pins.pin[0].direction) << "pin 1 released";

    // The cancelled run left the flash partly written. A new run on the same handle has to succeed
    // without any clean-up by the caller.
    const auto image = patternImage(700);
    ASSERT_EQ(OMRA_OK, programFlash(fpga, image));
    EXPECT_EQ(image, flash().contents(0, 700));
}

TEST_F(FlashApi, ImagesTheExportRefusesAreRefusedBeforeTheBoard) {
    EXPECT_EQ(OMRA_ERR_FLASH_STATE, programFlash(fpga, {}));
    // One byte over the capacity is enough for a refusal, with a different code from that of an
    // image without bytes.
    EXPECT_EQ(OMRA_ERR_FLASH_IMAGE, programFlash(fpga, std::vector<std::uint8_t>(flashCapacityBytes + 1)));
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(OMRA_ERR_FAILED, programFlash(0, patternImage(10)));
}

TEST_F(FlashApi, ReadBackRefusesAZeroHandleARangePastTheFlashAndStopsOnCancel) {
    std::vector<std::uint8_t> back;
    EXPECT_EQ(OMRA_ERR_FAILED, readFlash(0, 0, 16, back));
    // Starting 8 bytes before the end, a length of 9 runs one byte past the flash. The same start
    // with length 8, read further down, ends on the last byte and is accepted.
    EXPECT_EQ(OMRA_ERR_FAILED, readFlash(fpga, flashCapacityBytes - 8, 9, back));
    // This check has to come before the first successful read, which does reach the bench.
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(OMRA_OK, readFlash(fpga, flashCapacityBytes - 8, 8, back));
    std::vector<Report> reports;
    // 3 * 4096 bytes are 48 pages of 256, reported 16 pages (4096 bytes) at a time. Refusing
    // report 1 ends the read at 16 of 48.
    EXPECT_EQ(OMRA_ERR_CANCELLED, readFlash(fpga, 0, 3 * 4096, back, recorder(reports, 1)));
    EXPECT_EQ((std::vector<Report>{{FlashPhase::reading, 0, 48}, {FlashPhase::reading, 16, 48}}),
              reports);
}

TEST_F(FlashApi, LoadsAnImageFileWithTheExportsChecks) {
    TempDir dir;
    std::vector<std::uint8_t> image;
    EXPECT_EQ(OMRA_ERR_FLASH_IMAGE, loadFlashImage(dir.file("missing.bin"), image));
    EXPECT_EQ(OMRA_ERR_FLASH_IMAGE, loadFlashImage("", image));
    writeText(dir.file("empty.bin"), "");
    EXPECT_EQ(OMRA_ERR_FLASH_STATE, loadFlashImage(dir.file("empty.bin"), image));
    writeText(dir.file("three.bin"), "abc");
    ASSERT_EQ(OMRA_OK, loadFlashImage(dir.file("three.bin"), image));
    EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b', 'c'}), image);
}

class RegisterOrder : public BenchTest {};

// The addresses come in the order the exports fill their arrays: what the
// converter was asked for, read by read.
TEST_F(RegisterOrder, IsTheOrderTheExportsRead) {
    const std::uint32_t converter = openConverter();
    std::uint8_t values[readableRegisterCount] = {};
    ASSERT_EQ(OMRA_OK, omraADCReadAllRegisters(converter, values));
    EXPECT_EQ(parts().converter->readAddresses, readableRegisters());
    EXPECT_EQ(readableRegisterCount, readableRegisters().size());

    // The ranges cover low registers alone, a range whose end just touches 0x100, one that starts
    // there, and one whose end lies far beyond the registers of the other cases.
    for (auto [first, last] : {std::pair<std::uint16_t, std::uint16_t>{0, 0x20}, {0x0F, 0x100},
                               {0x100, 0x143}, {0x30, 0xFFFF}}) {
        // The simulated converter keeps adding to this list, so without the clear a pass would
        // also see the reads of the passes before it.
        parts().converter->readAddresses.clear();
        std::uint8_t bank1[readableRegisterCount], bank2[readableRegisterCount];
        // The converter should see one full pass over the range's addresses per bank, not the two
        // banks alternating address by address. Both arrays have room for the full register set,
        // so any range fits.
        ASSERT_EQ(OMRA_OK, omraADCRegComparison(converter, first, last, bank1, bank2));
        auto expected = readableRegisters(first, last);
        expected.insert(expected.end(), expected.begin(), expected.end());  // both banks
        EXPECT_EQ(expected, parts().converter->readAddresses) << first << ".." << last;
    }
}

TEST(ReadableRegisters, Register0x010OnlyInARangeReachingThePagedRegisters) {
    auto has = [](const std::vector<std::uint16_t> &v, std::uint16_t a) {
        return std::find(v.begin(), v.end(), a) != v.end();
    };
    // 0x010 lies numerically inside 0 to 0xFF and is still left out; moving the end by one to
    // 0x100 brings it in.
    EXPECT_FALSE(has(readableRegisters(0, 0xFF), 0x010));
    EXPECT_TRUE(has(readableRegisters(0, 0x100), 0x010));
    // A range whose first address is above its last gives an empty list; the ends are not swapped.
    EXPECT_TRUE(readableRegisters(0x20, 0x10).empty());
}

struct FormatCase {
    std::uint8_t deviceType;
    std::uint8_t port;
    SampleFormat format;
};

TEST(SampleFormats, WidthAndChannelsOfADeviceType) {
    // Type 27 appears on both ports because the port changes its format while the width stays at
    // 12 bits. Types without a known format must give a default-constructed SampleFormat.
    const FormatCase cases[] = {
        {0, 0, {true, 8, 1, 1, false}},    {27, 0, {true, 12, 1, 1, false}},
        {27, 1, {true, 12, 1, 2, true}},   {33, 0, {true, 16, 1, 1, false}},
        {50, 0, {true, 11, 2, 2, false}},  {58, 1, {true, 14, 2, 2, true}},
        {noConverter, 0, {}},              {255, 0, {}},
    };
    for (const auto &c : cases) {
        const SampleFormat f = sampleFormat(c.deviceType, c.port);
        // Tying the members compares them all in one expectation. The message casts to int because
        // a std::uint8_t would be streamed as a character.
        EXPECT_EQ(std::tie(c.format.known, c.format.width, c.format.channels, c.format.outputs,
                           c.format.lvds),
                  std::tie(f.known, f.width, f.channels, f.outputs, f.lvds))
            << int(c.deviceType) << " on port " << int(c.port);
    }
}

TEST(ClockTableLines, AreTheLinesTheExportAppends) {
    TempDir dir;
    const std::string table = dir.file("clock.txt");
    std::string lines;
    // The export appends to the same file in both passes, so the lines are gathered in the same
    // order and compared once, after the loop.
    for (auto [rate, window] : {std::pair<std::uint32_t, std::uint8_t>{10000, 0}, {15700, 1}}) {
        ASSERT_EQ(OMRA_OK, omraSetVraxDfsZANParameter(rate, window, table.c_str()));
        ClockTableLine line;
        ASSERT_EQ(OMRA_OK, clockTableLine(rate, window, line));
        lines += line.text + "\n";
        EXPECT_EQ(125u, line.R);
        // The chosen M and D must bring the rate into the window that the line itself reports,
        // both ends included.
        const std::uint32_t product = line.M * line.D * rate;
        EXPECT_GE(product, line.windowLow);
        EXPECT_LE(product, line.windowHigh);
    }
    EXPECT_EQ(readText(table), lines);
    ClockTableLine none;
    EXPECT_EQ(OMRA_ERR_NO_DIVIDER, clockTableLine(0, 0, none));
}

class SynthesizerWords : public BenchTest {
protected:
    // The members are initialized before this body runs, dir ahead of table, so the path is ready
    // here. The table ends up with a single entry, for rate 10000.
    SynthesizerWords() { omraSetVraxDfsZANParameter(10000, 0, table.c_str()); }
    TempDir dir;
    std::string table = dir.file("clock.txt");
};

TEST_F(SynthesizerWords, AreTheWordsTheExportSends) {
    const std::uint32_t fpga = openSpi(parts().captureChip);
    // Selector 0 finds its entry by rate and 21 takes entry 0, as the next test shows. With one
    // entry in the table, both ways lead to the same line.
    for (std::uint8_t selector : {0, 20, 21, 255}) {
        parts().synth->words.clear();
        ASSERT_EQ(OMRA_OK, omraSetVraxDfsClock(fpga, selector, table.c_str(), 10000, 0));
        std::vector<std::uint32_t> words;
        ASSERT_EQ(OMRA_OK, synthesizerWords(table, selector, 10000, words));
        std::vector<std::uint32_t> received;
        for (const auto &w : parts().synth->words) received.push_back(w.word);
        EXPECT_EQ(received, words) << int(selector);
        // The fixed count keeps two empty lists from passing as equal.
        EXPECT_EQ(15u, words.size());
    }
}

TEST_F(SynthesizerWords, TheExportsLookUpFailures) {
    // The vector starts with one element so that the failed look-up can be seen to empty it.
    std::vector<std::uint32_t> words{1};
    EXPECT_EQ(OMRA_ERR_RATE_NOT_IN_TABLE, synthesizerWords(table, 0, 12345, words));
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(OMRA_OK, synthesizerWords(table, 21, 12345, words)) << "entry 0 whatever the rate";
    EXPECT_EQ(OMRA_ERR_CLOCK_TABLE_OPEN, synthesizerWords(dir.file("none.txt"), 0, 10000, words));
}

}  // namespace
}  // namespace omra::testing

// The board search on every preset bench, its statuses and its faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "discovery/board_search.hpp"
#include "discovery/device_type.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// Values the outputs hold before the search, to tell written from untouched.
constexpr std::uint32_t untouchedFpga = 0xDEAD0001;
// A const object and not constexpr like its neighbours, because reinterpret_cast to a pointer is
// not allowed in a constant expression.
void *const untouchedFifo = reinterpret_cast<void *>(std::uintptr_t(0xDEAD0002));
constexpr std::uint32_t untouchedConverter = 0xDEAD0003;
constexpr std::uint8_t untouchedType = 0xEE;

// Fixture for one search on one preset bench. gtest builds a new fixture object for each test, so
// the four outputs start from their untouched values every time, and a value that still matches
// afterwards was not written.
class Search : public BenchTest {
protected:
    explicit Search(const char *preset = "both") : BenchTest(preset) {}

    std::uint32_t fpga = untouchedFpga;
    void *fifo = untouchedFifo;
    std::uint32_t converter = untouchedConverter;
    std::uint8_t deviceType = untouchedType;

    std::int32_t search() { return omraSearchBoard(&fpga, &fifo, &converter, &deviceType); }

    // Looked up by index on each call and not kept as a reference, since a test that adds or
    // erases chips could leave a stored reference dangling. at() throws if the index is out of
    // range.
    sim::SimChip &captureChip() { return bench().chips.at(parts().captureChip); }
    sim::SimChip &adcChip() { return bench().chips.at(parts().adcChip); }

    // Locations the identity reads and the FIFO opening asked for, in order.
    std::vector<std::uint32_t> openedLocations() {
        std::vector<std::uint32_t> out;
        for (const auto &c : bench().calls(Op::openByLocation)) out.push_back(c.locationId());
        return out;
    }
    std::uint32_t fifoValue() const { return std::uint32_t(reinterpret_cast<std::uintptr_t>(fifo)); }
};

// ---- every preset ----

struct PresetCase {
    const char *preset;
    std::int32_t status;
    // True when both the fpga handle and the FIFO handle are written, so it counts twice in the
    // open-handle check: "both" expects 1 * 2 + 1 = 3 open handles, "capture-only" 2 and
    // "adc-only" 1.
    bool captureHandedOut;
    bool converterHandedOut;
    std::uint8_t deviceType;
};

// Not derived from Search, because the bench is built in the test body from the parameter's preset
// name.
class SearchPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(SearchPreset, FindsWhatTheBenchHolds) {
    const PresetCase &p = GetParam();
    sim::Bench sim(p.preset);
    // omraSearchBoard takes no bench argument, so the bench is bound before the call. Declared
    // after sim, the binding is destroyed before the bench it refers to.
    BenchBinding bound{sim.bench};
    std::uint32_t fpga = untouchedFpga, converter = untouchedConverter;
    void *fifo = untouchedFifo;
    std::uint8_t type = untouchedType;

    EXPECT_EQ(p.status, omraSearchBoard(&fpga, &fifo, &converter, &type));
    EXPECT_EQ(p.deviceType, type);
    if (p.captureHandedOut) {
        if (!onEmulator()) {  // the simulated bench's own handles
            ASSERT_NE(nullptr, sim.bench.chipOfHandle(fpga));
            EXPECT_EQ(&sim.bench.chips.at(sim.parts.captureChip), sim.bench.chipOfHandle(fpga));
        }
        auto fifoValue = std::uint32_t(reinterpret_cast<std::uintptr_t>(fifo));
        if (!onEmulator()) {  // the simulated bench's own handles
            EXPECT_EQ(&sim.bench.chips.at(sim.parts.captureChip), sim.bench.chipOfHandle(fifoValue));
        }
        EXPECT_EQ(5000u, sim.parts.fifo->readTimeoutMs);
    } else {
        EXPECT_EQ(untouchedFpga, fpga);
        EXPECT_EQ(untouchedFifo, fifo);
    }
    if (p.converterHandedOut) {
        if (!onEmulator()) {  // the simulated bench's own handles
            EXPECT_EQ(&sim.bench.chips.at(sim.parts.adcChip), sim.bench.chipOfHandle(converter));
        }
    } else {
        EXPECT_EQ(untouchedConverter, converter);
    }
    // Exactly the handed-out channels stay open.
    EXPECT_EQ(std::size_t(p.captureHandedOut) * 2 + p.converterHandedOut,
              sim.bench.openHandles());
}

// In these cases 200 means that no capture board was recognised, whether or not a converter was. A
// capture board that is not ready (201) or whose pin stays low (203) is still handed out, and so
// is the converter.
INSTANTIATE_TEST_SUITE_P(
    Boards, SearchPreset,
    ::testing::Values(PresetCase{"both", 0, true, true, 27},
                      PresetCase{"adc-first", 0, true, true, 27},
                      PresetCase{"adc-only", 200, false, true, 27},
                      PresetCase{"capture-only", 0, true, false, 59},
                      PresetCase{"none", 200, false, false, 59},
                      PresetCase{"not-ready", 201, true, true, 27},
                      PresetCase{"pin2-stuck", 203, true, true, 27},
                      // The capture board without a valid record is taken for
                      // the ADC module, until the real one replaces it.
                      PresetCase{"broken-identity", 200, false, true, 27},
                      PresetCase{"foreign-board", 200, false, false, 59},
                      PresetCase{"other-chip", 200, false, false, 59}),
    [](const auto &info) {
        // gtest accepts only letters, digits and underscores in a test name, so "adc-first"
        // becomes "adc_first".
        std::string name = info.param.preset;
        for (char &c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(SearchPresets, EveryPresetIsKnownByName) {
    for (const auto &name : sim::presetNames()) {
        sim::SimBench bench;
        sim::BenchParts parts;
        EXPECT_TRUE(sim::applyPreset(bench, parts, name)) << name;
    }
    sim::SimBench bench;
    sim::BenchParts parts;
    // One letter too many: a lookup that compared just the beginning would take it for "both".
    EXPECT_FALSE(sim::applyPreset(bench, parts, "bothh"));
}

// ---- classification ----

TEST_F(Search, CaptureBoardFirstPairsRecordZeroWithRecordTwo) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, search());
    // Records 0 and 1 identified, then the stop; the FIFO is record 2.
    EXPECT_EQ((std::vector<std::uint32_t>{captureChip().locationA, adcChip().locationA,
                                          captureChip().locationB}),
              openedLocations());
    // The SPI channels are opened at location A of the two chips, the capture board's before the
    // converter's; location B of the capture chip is its FIFO.
    EXPECT_EQ(captureChip().locationA, bench().calls(Op::openByNameAndLocation).at(0).locationId());
    EXPECT_EQ(adcChip().locationA, bench().calls(Op::openByNameAndLocation).at(1).locationId());
}

class SearchAdcFirst : public Search {
protected:
    SearchAdcFirst() : Search("adc-first") {}
};

TEST_F(SearchAdcFirst, FindsTheCaptureBoardAtRecordOne) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, search());
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators. In a list of four the partner lies two places on, so the capture board at record
    // 1 pairs with record 3.
    EXPECT_EQ((std::vector<std::uint32_t>{adcChip().locationA, captureChip().locationA,
                                          captureChip().locationB}),
              openedLocations());
    EXPECT_EQ(27, deviceType);
}

class SearchAdcOnly : public Search {
protected:
    SearchAdcOnly() : Search("adc-only") {}
};

TEST_F(SearchAdcOnly, StopsAfterTheModulesFirstRecord) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(200, search());
    // One identity read settles the module; its second channel is not opened, and neither is a
    // FIFO.
    EXPECT_EQ(std::vector<std::uint32_t>{adcChip().locationA}, openedLocations());
    EXPECT_EQ(adcChip().lastInitDivisor, 0u);
}

class SearchCaptureOnly : public Search {
protected:
    SearchCaptureOnly() : Search("capture-only") {}
};

TEST_F(SearchCaptureOnly, PairsRecordZeroWithRecordOne) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, search());
    // A list of two pairs record n with n + 1, so 0 goes with 1.
    EXPECT_EQ((std::vector<std::uint32_t>{captureChip().locationA, captureChip().locationB}),
              openedLocations());
    EXPECT_EQ(59, deviceType);
    EXPECT_EQ(untouchedConverter, converter);
}

class SearchNothing : public Search {
protected:
    SearchNothing() : Search("none") {}
};

TEST_F(SearchNothing, AnEmptyListFetchesNothing) {
    EXPECT_EQ(200, search());
    EXPECT_EQ(59, deviceType);
    EXPECT_TRUE(bench().calls(Op::fetchDeviceList).empty());
    EXPECT_EQ(untouchedConverter, converter);
}

TEST_F(SearchNothing, AChipOfAnotherTypeIsNeverOpened) {
    // The record carries the capture board's name, so it is the chip type that keeps this chip
    // from being opened.
    sim::addOtherChip(bench(), 6, sim::makeIdentityRecord('V', {"VRAX", "", "", ""}));
    EXPECT_EQ(200, search());
    EXPECT_TRUE(openedLocations().empty());
    EXPECT_TRUE(bench().calls(Op::openByNameAndLocation).empty());
}

TEST_F(SearchNothing, AnotherBoardsRecordIsSkippedAndDoesNotCountTowardsTheStop) {
    OMRA_SIM_BENCH_ONLY();
    // Type 4 is one the search does open, so this chip gets as far as having its record read and
    // is rejected by what the record says.
    const auto chip = sim::addOtherChip(bench(), 4, sim::makeIdentityRecord('Z', {"VRAXX", "", "", ""}));
    EXPECT_EQ(200, search());
    // Had it counted, the classification would have stopped after record 0.
    EXPECT_EQ((std::vector<std::uint32_t>{bench().chips[chip].locationA,
                                          bench().chips[chip].locationB}),
              openedLocations());
    EXPECT_EQ(59, deviceType);
}

TEST_F(SearchNothing, BoardNameComparesCaseSensitively) {
    sim::CaptureBoardConfig config;
    config.identityTexts[0] = "vrax";
    sim::addCaptureBoard(bench(), parts(), config);
    EXPECT_EQ(200, search());
    EXPECT_EQ(0u, bench().openHandles());
}

// ---- pairing that cannot work ----

struct UnpairedCase {
    const char *name;
    // Chips count in the order they were added: 0 and 1 come from the preset, 2 is the extra one.
    // A chip missing from the order has no record in the list.
    std::vector<std::pair<std::size_t, int>> order;  // (chip, channel) per record
};

class SearchUnpaired : public Search,
                       public ::testing::WithParamInterface<UnpairedCase> {
protected:
    // gtest sets the parameter before it builds the fixture, so GetParam() can be used in the
    // constructor.
    SearchUnpaired() : Search("both") {
        sim::addOtherChip(bench(), 6, {});  // chip 2
        bench().recordOrder = GetParam().order;
    }
};

// The pairing is worked out before any SPI channel is opened, so a capture board without a partner
// ends the search with nothing left open. Unlike the 200 results, this one leaves even the device
// type unwritten.
TEST_P(SearchUnpaired, GivesTwentyAndOpensNothingOfTheCaptureBoard) {
    OMRA_SIM_BENCH_ONLY();
    EXPECT_EQ(OMRA_ERR_CHANNEL, search());
    EXPECT_TRUE(bench().calls(Op::openByNameAndLocation).empty());
    EXPECT_EQ(0u, bench().openHandles());
    EXPECT_EQ(untouchedFpga, fpga);
    EXPECT_EQ(untouchedFifo, fifo);
    EXPECT_EQ(untouchedType, deviceType);
}

// In ThirdOfFour the capture board is met at record 2, whose partner would be 2 + 2 = 4, one past
// the last index 3.
INSTANTIATE_TEST_SUITE_P(
    Boards, SearchUnpaired,
    ::testing::Values(
        // Six records: the rule pairs only lists of 2 or 4.
        UnpairedCase{"SixRecords", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        UnpairedCase{"ThreeRecords", {{0, 0}, {0, 1}, {2, 0}}},
        // Met at record 1 of 2: its partner would be record 2.
        UnpairedCase{"LastOfTwo", {{2, 0}, {0, 0}}},
        // Met at record 2 of 4 (the other chips do not stop the list first).
        UnpairedCase{"ThirdOfFour", {{2, 0}, {2, 1}, {0, 0}, {0, 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Search, CaptureBoardMetAgainOnItsSecondChannelCannotBePaired) {
    OMRA_SIM_BENCH_ONLY();
    // With a third chip in a list of four, the stop comes late: the capture
    // board's second channel is identified too, and pairs past the end.
    bench().chips.erase(bench().chips.begin() + std::ptrdiff_t(parts().adcChip));
    // The new chip makes up for the erased one and keeps the list at four records. The capture
    // board's second channel at record 2 then looks for record 4, and this failure decides the
    // result although record 0 had a valid partner.
    sim::addOtherChip(bench(), 6, {});
    EXPECT_EQ(OMRA_ERR_CHANNEL, search());
    EXPECT_EQ(0u, bench().openHandles());
}

// ---- readiness ----

struct StatusCase {
    std::uint8_t statusByte;
    std::int32_t result;
};

class SearchStatus : public Search, public ::testing::WithParamInterface<StatusCase> {};

// Bits 0 to 4 must all be set, that is (byte & 0x1F) == 0x1F, while bits 5 to 7 do not matter.
// 0xDF gives 0x1F and is ready, 0xE0 gives 0 and is not.
TEST_P(SearchStatus, ReadyNeedsFlagsZeroToFour) {
    parts().status->statusByte = GetParam().statusByte;
    EXPECT_EQ(GetParam().result, search());
    // The handles are handed out either way, and the converter handled.
    if (!onEmulator()) {  // the simulated bench's own handles
        EXPECT_EQ(&captureChip(), bench().chipOfHandle(fpga));
    }
    EXPECT_EQ(27, deviceType);
    // Only a ready board is waited for.
    EXPECT_EQ(GetParam().result == 0, !bench().calls(Op::readUpperPins).empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, SearchStatus,
                         ::testing::Values(StatusCase{0x3F, 0}, StatusCase{0x1F, 0},
                                           StatusCase{0xDF, 0}, StatusCase{0x1E, 201},
                                           StatusCase{0x1D, 201}, StatusCase{0x1B, 201},
                                           StatusCase{0x17, 201}, StatusCase{0x0F, 201},
                                           StatusCase{0xE0, 201}, StatusCase{0x00, 201}));

TEST_F(Search, CaptureBoardStepsOnTheWire) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, search());
    // Channel re-initialised at 1 MHz, status read at 2 MHz through line 4.
    auto inits = bench().calls(Op::initChannel);
    ASSERT_EQ(2u, inits.size());
    EXPECT_EQ(fpga, inits[0].handle);
    // The rates fit 12 MHz / (2 * (divisor + 1)): 5 gives 12 / 12 = 1 MHz, and the 2 checked at
    // the end gives 12 / 6 = 2 MHz.
    EXPECT_EQ(5u, inits[0].divisor());
    EXPECT_EQ(converter, inits[1].handle);
    EXPECT_EQ(0u, inits[1].divisor());
    auto status = bench().transactions(4);
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ((std::vector<std::uint8_t>{0x41, 0x09}), status[0].control);
    auto fifoSetup = bench().calls(Op::setTimeouts);
    ASSERT_EQ(1u, fifoSetup.size());
    EXPECT_EQ(5000u, fifoSetup[0].readTimeoutMs());
    EXPECT_EQ(0u, fifoSetup[0].writeTimeoutMs());
    EXPECT_EQ(std::vector<std::uint8_t>{0}, parts().fifo->written);
    EXPECT_EQ(3u, bench().calls(Op::purge).at(0).mask());
    auto clocks = bench().calls(Op::setClockDivisor);
    ASSERT_EQ(1u, clocks.size());
    EXPECT_EQ(2u, clocks[0].divisor());
}

TEST_F(Search, WaitsForThePinThenPauses) {
    // Rises well after the pauses that follow the channel's initialisation.
    captureChip().pin2RiseDelayMs = 450;
    ASSERT_EQ(0, search());
    auto pins = bench().calls(Op::readUpperPins);
    // At least one low read and one high read are needed, and size() - 2 below would wrap around
    // on an empty or one-element list.
    ASSERT_GE(pins.size(), 2u);
    // The delay counts from the channel's initialisation; 450 ms are 450000 us on the bench's
    // clock.
    const std::uint64_t risesAtUs = captureChip().initialisedAtUs + 450000;
    // The bench samples the pin as a call completes.
    const std::uint64_t cost = bench().callCostUs;
    EXPECT_GE(pins.back().timeUs + cost, risesAtUs);
    EXPECT_LT(pins[pins.size() - 2].timeUs + cost, risesAtUs);
    EXPECT_EQ(1u, pins.back().levels().level[1]);  // pin 2
    // Three pauses of the capture board, the one after the pin, two of the module.
    EXPECT_EQ((std::vector<std::uint32_t>{100, 100, 100, 100, 100, 100}), sleeps(bench()));
}

class SearchPinStuck : public Search, public ::testing::WithParamInterface<std::uint64_t> {
protected:
    SearchPinStuck() : Search("pin2-stuck") {}
};

TEST_P(SearchPinStuck, GivesUpFiveSecondsAfterTheFirstRead) {
    bench().callCostUs = GetParam();
    EXPECT_EQ(OMRA_ERR_READY_PIN_TIMEOUT, search());
    auto pins = bench().calls(Op::readUpperPins);
    ASSERT_FALSE(pins.empty());
    // The start time is cut to whole milliseconds before 5000 is added. A first read at 612250 us
    // counts as 612 ms, so the deadline is 5612000 us, a little under five seconds later.
    const std::uint64_t deadlineUs = (pins.front().timeUs / 1000 + 5000) * 1000;
    // The last read began before the deadline and ended on or after it.
    EXPECT_LT(pins.back().timeUs, deadlineUs);
    EXPECT_GE(pins.back().timeUs + GetParam(), deadlineUs);
    // Polled without pauses, no pause after giving up; the module is handled.
    EXPECT_EQ((std::vector<std::uint32_t>{100, 100, 100, 100, 100}), sleeps(bench()));
    if (!onEmulator()) {  // the simulated bench's own handles
        EXPECT_EQ(&captureChip(), bench().chipOfHandle(fpga));
    }
    if (!onEmulator()) {  // the simulated bench's own handles
        EXPECT_EQ(&adcChip(), bench().chipOfHandle(converter));
    }
    EXPECT_EQ(27, deviceType);
}

// At 250 us four reads fit in a millisecond. 7000 us does not divide five seconds evenly, so the
// last read runs past the deadline and does not end on it.
INSTANTIATE_TEST_SUITE_P(Boards, SearchPinStuck, ::testing::Values(std::uint64_t{1000}, std::uint64_t{250},
                                                             std::uint64_t{7000}));

// Runs without a parameter, so GetParam() must not be called here; the bench keeps its default
// call cost.
TEST_F(SearchPinStuck, ExactlyFiveThousandReadsAtOneMillisecondEach) {
    EXPECT_EQ(OMRA_ERR_READY_PIN_TIMEOUT, search());
    auto pins = bench().calls(Op::readUpperPins);
    ASSERT_EQ(5000u, pins.size());
    // The first read begins at t and the 5000th at t + 4999 ms, so the last one ends exactly on
    // the deadline t + 5000 ms.
    EXPECT_EQ(pins.front().timeUs + 4999 * 1000, pins.back().timeUs);
}

TEST_F(Search, AFailingPinReadCountsAsLowUntilTheDeadline) {
    // Fails every read from the first on. The injected 0x31 must not come back: the search treats
    // a failed read like a low pin and keeps polling.
    bench().faults.failFrom(Op::readUpperPins, 1, 0x31);
    EXPECT_EQ(OMRA_ERR_READY_PIN_TIMEOUT, search());
    EXPECT_EQ(3u, bench().openHandles());
}

// ---- the converter's device type ----

struct TypeCase {
    // Bits 0 to 5 form S. 0xDA and 0x1A both give S = 0x1A and thus 27 when G is 0.
    std::uint8_t register0;
    // Bits 5 to 7 form G, so 0x20 is G = 1, 0x60 is G = 3 and 0xE0 is G = 7.
    std::uint8_t register1;
    std::uint8_t code;
};

class SearchDeviceType : public Search, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SearchDeviceType, ComesFromRegistersZeroAndOne) {
    parts().converter->setValue(0, GetParam().register0);
    parts().converter->setValue(1, GetParam().register1);
    // An unknown combination is no error: the search still returns 0 and reports type 32.
    ASSERT_EQ(0, search());
    EXPECT_EQ(GetParam().code, deviceType);
    EXPECT_EQ(GetParam().code,
              discovery::deviceTypeFromRegisters(GetParam().register0, GetParam().register1));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SearchDeviceType,
    ::testing::Values(
        // G = 0, by S
        TypeCase{0x05, 0x00, 22}, TypeCase{0x0F, 0x00, 41}, TypeCase{0x13, 0x00, 24},
        TypeCase{0x1A, 0x00, 27}, TypeCase{0x27, 0x00, 36}, TypeCase{0x28, 0x00, 32},
        TypeCase{0x3F, 0x1F, 32},
        // G = 1
        TypeCase{0x0B, 0x20, 50}, TypeCase{0x10, 0x20, 47}, TypeCase{0x16, 0x20, 53},
        TypeCase{0x00, 0x20, 48}, TypeCase{0x23, 0x20, 55}, TypeCase{0x3F, 0x3F, 62},
        // G = 3
        TypeCase{0x11, 0x60, 24}, TypeCase{0x3F, 0x7F, 45}, TypeCase{0x00, 0x60, 17},
        // G = 2 and 4..7 know nothing
        TypeCase{0x1A, 0x40, 32}, TypeCase{0x0B, 0x80, 32}, TypeCase{0x1A, 0xE0, 32},
        // Bits 6, 7 of register 0 play no part
        TypeCase{0xDA, 0x00, 27}));

TEST_F(Search, IdentificationReadsOnTheWire) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, search());
    auto reads = bench().transactions(0);
    ASSERT_EQ(2u, reads.size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Op::readTransaction, reads[i].op);
        EXPECT_EQ(converter, reads[i].handle);
        EXPECT_EQ((std::vector<std::uint8_t>{0x80, std::uint8_t(i)}), reads[i].control);
        EXPECT_EQ(8u, reads[i].dataBits());
    }
}

// ---- failures ----

TEST_F(Search, ANullOutputTouchesNoDevice) {
    EXPECT_EQ(202, omraSearchBoard(nullptr, &fifo, &converter, &deviceType));
    EXPECT_EQ(202, omraSearchBoard(&fpga, nullptr, &converter, &deviceType));
    EXPECT_EQ(202, omraSearchBoard(&fpga, &fifo, nullptr, &deviceType));
    EXPECT_EQ(202, omraSearchBoard(&fpga, &fifo, &converter, nullptr));
    // The log would hold even the building of the device list, so the null check comes before any
    // device call.
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(untouchedType, deviceType);
}

struct FaultCase {
    const char *name;
    Op op;
    std::uint64_t nth;
    int line;
    std::int32_t status;    // 0: the fault's own status comes back
    bool captureHandedOut;  // the capture board's handles were written before it
};

// Differs from the search's own codes such as 20 and 200, which shows whether the failing call's
// status was passed on or replaced.
constexpr std::int32_t injected = 0x3C;

class SearchFault : public Search, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SearchFault, ReturnsAtOnceAndLeavesOnlyHandedOutChannelsOpen) {
    OMRA_SIM_BENCH_ONLY();
    const FaultCase &f = GetParam();
    bench().faults.failNth(f.op, f.nth, injected, f.line);
    EXPECT_EQ(f.status ? f.status : injected, search());
    // Before the hand-over whatever was opened is closed again; after it the capture board's two
    // channels belong to the caller and stay open.
    EXPECT_EQ(f.captureHandedOut ? 2u : 0u, bench().openHandles());
    if (f.captureHandedOut) {
        if (!onEmulator()) {  // the simulated bench's own handles
            EXPECT_EQ(&captureChip(), bench().chipOfHandle(fpga));
        }
    } else {
        EXPECT_EQ(untouchedFpga, fpga);
        EXPECT_EQ(untouchedFifo, fifo);
    }
    // Holds even for faults after the converter's channel was opened: that channel is closed and
    // its handle is not given out.
    EXPECT_EQ(untouchedConverter, converter);
    EXPECT_EQ(untouchedType, deviceType);
}

// The cases follow the order of the search. A failing status read still leaves the outputs
// untouched, so the capture board's handles are written after that read has succeeded. Faults
// while the FIFO is opened come back as OMRA_ERR_CHANNEL, the others with their own status.
INSTANTIATE_TEST_SUITE_P(
    Boards, SearchFault,
    ::testing::Values(
        FaultCase{"BuildList", Op::buildDeviceList, 1, -1, 0, false},
        FaultCase{"FetchList", Op::fetchDeviceList, 1, -1, 0, false},
        FaultCase{"CountSpiChannels", Op::countDevices, 1, -1, 0, false},
        FaultCase{"SpiChannelName", Op::getDeviceNameAndLocation, 1, -1, 0, false},
        FaultCase{"OpenCaptureSpi", Op::openByNameAndLocation, 1, -1, 0, false},
        // openByLocation 1 and 2 are the identity reads; 3 opens the FIFO.
        FaultCase{"OpenFifo", Op::openByLocation, 3, -1, OMRA_ERR_CHANNEL, false},
        FaultCase{"FifoTimeouts", Op::setTimeouts, 1, -1, OMRA_ERR_CHANNEL, false},
        FaultCase{"FifoPurge", Op::purge, 1, -1, OMRA_ERR_CHANNEL, false},
        FaultCase{"InitCaptureChannel", Op::initChannel, 1, -1, 0, false},
        FaultCase{"CapturePins", Op::setUpperPins, 1, -1, 0, false},
        FaultCase{"StatusClock", Op::setClockDivisor, 1, -1, 0, false},
        FaultCase{"StatusRead", Op::readTransaction, 1, 4, 0, false},
        FaultCase{"CountSpiChannelsForModule", Op::countDevices, 2, -1, 0, true},
        FaultCase{"OpenModule", Op::openByNameAndLocation, 2, -1, 0, true},
        FaultCase{"InitModule", Op::initChannel, 2, -1, 0, true},
        FaultCase{"ReadRegister0", Op::readTransaction, 1, 0, 0, true},
        FaultCase{"ReadRegister1", Op::readTransaction, 2, 0, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Search, FifoWriteStatusIsNotLookedAt) {
    bench().faults.failNth(Op::write, 1, injected);
    EXPECT_EQ(0, search());
    EXPECT_EQ(3u, bench().openHandles());
}

TEST_F(Search, UnreadableUserMemoryMakesTheChipTheAdcModule) {
    // The capture board's record cannot be read, so record 0 counts as the
    // module; record 1, the real module, replaces it and ends the list.
    bench().faults.failNth(Op::readUserMemory, 1, injected);
    EXPECT_EQ(200, search());
    if (!onEmulator()) {  // the simulated bench's own handles
        EXPECT_EQ(&adcChip(), bench().chipOfHandle(converter));
    }
    EXPECT_EQ(1u, bench().openHandles());
}

TEST_F(Search, ZeroHandleFromTheEngineIsRefusedByTheChannelSetUp) {
    // An engine that opens with handle 0 makes the re-initialisation give 1.
    struct Wrap : usb::SpiEngine {
        sim::SimBench &b;
        explicit Wrap(sim::SimBench &b) : b(b) {}
        Status countDevices(Word *c) override { return b.countDevices(c); }
        Status getDeviceNameAndLocation(Word i, char *n, Word s, Word *l) override {
            return b.getDeviceNameAndLocation(i, n, s, l);
        }
        // Reports success but hands out 0 without asking the bench, so no SPI channel is opened
        // there.
        Status openByNameAndLocation(const char *, Word, Word *h) override {
            *h = 0;
            return 0;
        }
        Status closeChannel(Word h) override { return b.closeChannel(h); }
        Status initChannel(Word h, Word d) override { return b.initChannel(h, d); }
        Status setClockDivisor(Word h, Word d, Word *f) override {
            return b.setClockDivisor(h, d, f);
        }
        Status setUpperPins(Word h, const usb::ChipSelectLevels *c,
                            const usb::UpperPinSettings *p) override {
            return b.setUpperPins(h, c, p);
        }
        Status readUpperPins(Word h, usb::UpperPinLevels *l) override {
            return b.readUpperPins(h, l);
        }
        Status writeTransaction(Word, const usb::SpiStartCondition *, Word, Word, Word,
                                const std::uint8_t *, Word, Word, Word, const std::uint8_t *, Word,
                                const usb::SpiWaitForWrite *,
                                const usb::UpperPinStates *) override {
            return 0;
        }
        Status readTransaction(Word, const usb::SpiStartCondition *, Word, Word, Word,
                               const std::uint8_t *, Word, Word, Word, Word, std::uint8_t *, Word *,
                               const usb::UpperPinStates *) override {
            return 0;
        }
    } engine(bench());
    // The wrapper serves the SPI calls and the fixture's bench the rest. searchBoards is called
    // directly because omraSearchBoard offers no way to pass an engine in.
    Devices d{engine, bench(), bench(), state};
    EXPECT_EQ(1, discovery::searchBoards(d, &fpga, &fifo, &converter, &deviceType));
    EXPECT_EQ(0u, bench().openHandles());  // the FIFO channel closed again
}

// ---- channel opening ----

TEST_F(Search, SpiChannelAtAnUnknownLocationIsTwenty) {
    std::uint32_t handle = 0;
    EXPECT_EQ(OMRA_ERR_CHANNEL, discovery::openSpiChannelAtLocation(bench(), 0x999, &handle));
    // Every channel was asked for its location, with a 128-byte buffer.
    auto asked = bench().calls(Op::getDeviceNameAndLocation);
    // One SPI channel per chip, although a chip has two records in the device list.
    ASSERT_EQ(bench().chips.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(i, asked[i].index());
        EXPECT_EQ(128u, asked[i].nameSize());
    }
}

TEST_F(SearchNothing, SpiChannelWithNoChannelsIsTwenty) {
    std::uint32_t handle = 0;
    EXPECT_EQ(OMRA_ERR_CHANNEL, discovery::openSpiChannelAtLocation(bench(), 0x211, &handle));
    EXPECT_TRUE(bench().calls(Op::getDeviceNameAndLocation).empty());
}

TEST_F(Search, SpiChannelStopsAtTheFirstMatch) {
    std::uint32_t handle = 0;
    ASSERT_EQ(0, discovery::openSpiChannelAtLocation(bench(), captureChip().locationA, &handle));
    // The capture chip holds the first channel, so one question is enough; a search that went on
    // would ask for the second as well.
    EXPECT_EQ(1u, bench().calls(Op::getDeviceNameAndLocation).size());
    if (!onEmulator()) {  // the simulated bench's own handles
        EXPECT_EQ(&captureChip(), bench().chipOfHandle(handle));
    }
}

}  // namespace
}  // namespace omra::testing

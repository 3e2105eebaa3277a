// Converting raw words into codes for every device type, port and LVDS mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/sample_format.hpp"
#include "omra/omra.h"
#include "sample_format_reference.hpp"
#include "sim/signal_source.hpp"

namespace omra::testing {
namespace {

using u16 = std::uint16_t;
using capture::convertSamples;
using capture::extractBitField;
using capture::reorderLvdsSamples;
using capture::sampleFormatOf;

// Output words that were never written keep this.
constexpr u16 untouched = 0xCCCC;

// Ones in the low width bits: 10 gives 0x03FF and 0 gives 0. Widths from 16 up skip the shift,
// which would be undefined from 32 on.
u16 lowMask(unsigned width) { return width >= 16 ? u16{0xFFFF} : static_cast<u16>((1u << width) - 1); }

// Raw pairs that give each word every one of its 65536 values twice. First
// half: TempCh1 is TempCh0 byte-swapped, so every combination of the two low
// bytes and of the two high bytes occurs (the LVDS rules mix the words byte
// by byte). Second half: TempCh1 runs through an odd-multiplier permutation.
struct RawWords {
    // Entry i of t0 and entry i of t1 form one raw pair, so both vectors must have the same
    // length.
    std::vector<u16> t0, t1;
};

// Built on first use and then shared by reference, as the 131072 pairs serve as the default input
// of many runs.
const RawWords &rawSweep() {
    static const RawWords words = [] {
        RawWords w;
        for (std::uint32_t i = 0; i < 0x10000; ++i) {
            w.t0.push_back(static_cast<u16>(i));
            // The cast drops what the left shift pushes above bit 15: 0x1234 becomes 0x3412.
            w.t1.push_back(static_cast<u16>((i >> 8) | (i << 8)));
        }
        for (std::uint32_t i = 0; i < 0x10000; ++i) {
            w.t0.push_back(static_cast<u16>(i));
            w.t1.push_back(static_cast<u16>(i * 40503u + 0x9E37u));
        }
        return w;
    }();
    return words;
}

// What one conversion call left behind. Words the call did not write still hold the untouched
// marker, so the buffers show where it wrote as well as what.
struct Output {
    std::int32_t status = 0;
    std::vector<u16> ch0, ch1;
};

using ConvertFn = std::int32_t (*)(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                   std::uint32_t, const u16 *, const u16 *, u16 *, u16 *);

// Takes the library's conversion or the reference through the same function pointer type, so both
// get identical arguments and freshly marked buffers. The int parameters are narrowed to bytes
// here, which means values must lie in 0..255 to arrive unchanged.
Output run(ConvertFn convert, int deviceType, int port, int lvdsMode, int reverseBits,
           const RawWords &raw = rawSweep()) {
    Output out;
    // The count comes from t0 alone; a shorter t1 would be read past its end.
    const auto n = static_cast<std::uint32_t>(raw.t0.size());
    out.ch0.assign(n, untouched);
    out.ch1.assign(n, untouched);
    out.status = convert(static_cast<std::uint8_t>(deviceType), static_cast<std::uint8_t>(port),
                         static_cast<std::uint8_t>(lvdsMode), static_cast<std::uint8_t>(reverseBits),
                         n, raw.t0.data(), raw.t1.data(), out.ch0.data(), out.ch1.data());
    return out;
}

// Names the first differing sample instead of dumping whole arrays.
::testing::AssertionResult sameOutput(const Output &expected, const Output &actual,
                                      const RawWords &raw = rawSweep()) {
    // The status is compared first, since differing samples say little when one call was refused.
    if (expected.status != actual.status) {
        return ::testing::AssertionFailure()
               << "status " << actual.status << ", expected " << expected.status;
    }
    // Untouched words are compared too, so a channel that one side writes and the other leaves
    // alone shows up as a difference. The length is that of the expected channel 0, and the other
    // three buffers as well as raw must reach at least as far.
    for (std::size_t i = 0; i < expected.ch0.size(); ++i) {
        if (expected.ch0[i] != actual.ch0[i] || expected.ch1[i] != actual.ch1[i]) {
            char text[160];
            // raw serves only this message, but it is indexed by output position, so callers with
            // shifted buffers have to pass raw words shifted to match.
            std::snprintf(text, sizeof text,
                          "pair %zu: raw %04X %04X gives %04X %04X, expected %04X %04X", i,
                          raw.t0[i], raw.t1[i], actual.ch0[i], actual.ch1[i], expected.ch0[i],
                          expected.ch1[i]);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// An empty buffer counts as untouched.
bool allUntouched(const std::vector<u16> &words) {
    for (u16 w : words)
        if (w != untouched) return false;
    return true;
}

// ---- every device type and port against the bit-by-bit rules ------------

class ConversionMatchesRules : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ConversionMatchesRules, ForEveryModeAndBitOrder) {
    const auto [deviceType, port] = GetParam();
    // The same condition the reference dispatches on: port 1 selects the LVDS rules only from type
    // 21 up. Every other combination takes the bit field path.
    const bool lvdsPath = deviceType >= 21 && port == 1;
    if (lvdsPath) {
        for (int mode = 0; mode <= 2; ++mode) {
            for (int reverse : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "LVDSMode " << mode << " ReverseBits " << reverse);
                const Output expected = run(reference::convertSamples, deviceType, port, mode, reverse);
                // Without this, a type refused by both sides with the same status would pass the
                // comparison, with nothing converted.
                ASSERT_EQ(0, expected.status);
                EXPECT_TRUE(sameOutput(expected, run(convertSamples, deviceType, port, mode, reverse)));
            }
        }
        // The first mode past the valid range and the largest a byte can hold. Both must be
        // refused before the first word is written, not after a partial conversion.
        for (int mode : {3, 255}) {
            const Output refused = run(convertSamples, deviceType, port, mode, 0);
            EXPECT_EQ(OMRA_ERR_BAD_LVDS_MODE, refused.status) << "LVDSMode " << mode;
            EXPECT_TRUE(allUntouched(refused.ch0) && allUntouched(refused.ch1)) << "LVDSMode " << mode;
        }
        return;
    }
    // Off the LVDS path the mode and the bit-order switch change nothing.
    const Output expected = run(reference::convertSamples, deviceType, port, 0, 0);
    ASSERT_EQ(0, expected.status);
    // The first element fixes the pair type for the braced ones after it. Mode 3 is in the list
    // because a mode that the LVDS path refuses must still be accepted here, and 255 stands for
    // any nonzero bit-order value.
    for (const auto &[mode, reverse] : {std::pair{0, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 255}}) {
        SCOPED_TRACE(::testing::Message() << "LVDSMode " << mode << " ReverseBits " << reverse);
        EXPECT_TRUE(sameOutput(expected, run(convertSamples, deviceType, port, mode, reverse)));
    }
}

// Range leaves out its end, so types 0..58 are covered, each with four ports: 236 cases. Ports 2
// and 255 check that only the value 1 selects LVDS, not just any nonzero port.
INSTANTIATE_TEST_SUITE_P(AllDeviceTypes, ConversionMatchesRules,
                         ::testing::Combine(::testing::Range(0, 59), ::testing::Values(0, 1, 2, 255)),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite, hence forms like type21_port1.
                             return "type" + std::to_string(std::get<0>(info.param)) + "_port" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The words the LVDS rules mix, with both words pseudo-random as well.
TEST(LvdsInterleaving, MatchesRulesOnRandomPairs) {
    RawWords raw;
    // A fixed seed makes a failure repeatable. It must not be zero, because the xor and shift
    // steps below would then yield zero forever.
    std::uint32_t x = 0x12345678;
    for (int i = 0; i < 1 << 18; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // One 32-bit state supplies both words of a pair: the low half becomes t0 and the high
        // half t1.
        raw.t0.push_back(static_cast<u16>(x));
        raw.t1.push_back(static_cast<u16>(x >> 16));
    }
    for (int deviceType : {21, 41, 25, 29, 33}) {  // widths 10, 11, 12, 14, 16
        // Mode 2 is left out because each of its outputs depends on one raw word alone, and the
        // full sweep already runs through all values of both words. Modes 0 and 1 combine bits of
        // both words in one output.
        for (int mode : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "type " << deviceType << " LVDSMode " << mode);
            // raw goes to the comparison as well, otherwise a failure message would print words
            // from the default sweep.
            EXPECT_TRUE(sameOutput(run(reference::convertSamples, deviceType, 1, mode, 0, raw),
                                   run(convertSamples, deviceType, 1, mode, 0, raw), raw));
        }
    }
}

// Slices that start off any alignment and end in a partial block convert
// like the rest, and nothing is written outside them.
TEST(ConversionSlices, OddStartsAndLengthsStayInBounds) {
    const RawWords &raw = rawSweep();
    for (int deviceType = 0; deviceType <= 58; ++deviceType) {
        for (int port : {0, 1}) {
            for (int mode = 0; mode <= 2; ++mode) {
                for (int reverse : {0, 1}) {
                    // Short runs on both sides of eight words, and a long one that is three past
                    // 4096, so a block-wise loop has to finish with a partial block.
                    for (std::uint32_t count : {1u, 7u, 9u, 4099u}) {
                        SCOPED_TRACE(::testing::Message() << "type " << deviceType << " port " << port
                                                          << " LVDSMode " << mode << " ReverseBits "
                                                          << reverse << " count " << count);
                        // Gives starts 4, 5, 7 and 7 for the four counts. The start is never 0,
                        // which leaves room for the first - 1 used further down.
                        const std::uint32_t first = 3 + count % 5;
                        Output expected, actual;
                        for (Output *o : {&expected, &actual}) {
                            // One guard word in front of the output and fifteen behind it. The
                            // calls below write from index 1, which also puts the output at a
                            // different offset from the input.
                            o->ch0.assign(count + 16, untouched);
                            o->ch1.assign(count + 16, untouched);
                        }
                        const auto args = [&](ConvertFn f, Output &o) {
                            o.status = f(static_cast<std::uint8_t>(deviceType), static_cast<std::uint8_t>(port),
                                         static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(reverse),
                                         count, raw.t0.data() + first, raw.t1.data() + first,
                                         o.ch0.data() + 1, o.ch1.data() + 1);
                        };
                        args(reference::convertSamples, expected);
                        args(convertSamples, actual);
                        // Output word i lines up with raw pair first - 1 + i.
                        const RawWords lined{{raw.t0.begin() + first - 1, raw.t0.begin() + first + count + 15},
                                             {raw.t1.begin() + first - 1, raw.t1.begin() + first + count + 15}};
                        // Stops at the first mismatch, since the nested loops would otherwise
                        // repeat one fault many times over.
                        ASSERT_TRUE(sameOutput(expected, actual, lined));
                        // The comparison above covers the guards only relative to the reference.
                        // These four lines check the words directly before and after the output
                        // against the marker itself, so an overrun shared by both sides would
                        // still be seen.
                        EXPECT_EQ(untouched, actual.ch0[0]);
                        EXPECT_EQ(untouched, actual.ch1[0]);
                        EXPECT_EQ(untouched, actual.ch0[count + 1]);
                        EXPECT_EQ(untouched, actual.ch1[count + 1]);
                    }
                }
            }
        }
    }
}

// ---- readable anchors ----------------------------------------------------

struct Vector {
    // lvdsMode and reverseBits affect the result only for port 1 with types from 21 up; elsewhere
    // the samples simply carry zeros.
    int deviceType, port, lvdsMode, reverseBits;
    u16 t0, t1;
    u16 ch0, ch1;  // `untouched` where the rule leaves DataCh1 alone
};

class ConversionVector : public ::testing::TestWithParam<Vector> {};

// Runs a single pair against literal values, independently of the reference, so an error made in
// both implementations can still be caught.
TEST_P(ConversionVector, GivesTheExpectedSamples) {
    const Vector v = GetParam();
    const RawWords raw{{v.t0}, {v.t1}};
    const Output out = run(convertSamples, v.deviceType, v.port, v.lvdsMode, v.reverseBits, raw);
    ASSERT_EQ(0, out.status);
    EXPECT_EQ(v.ch0, out.ch0[0]);
    EXPECT_EQ(v.ch1, out.ch1[0]);
}

// The last entry traced: T1 bit 1 goes to bit 13 of the 14-bit word, and dropping four low bits
// for width 10 leaves 0x0200. In channel 1 the ones in T0 invert to zeros on the even bits and
// T1's clear high byte to ones on the odd bits, giving 0x2AAA and then 0x02AA.
INSTANTIATE_TEST_SUITE_P(
    Samples, ConversionVector,
    ::testing::Values(
        // second channel mirrored: low 11 bits 0x60E reversed
        Vector{50, 0, 0, 0, 0xB782, 0xEE0E, 0x06F0, 0x0383},
        // 8 bits from T0.2..9, reversed
        Vector{0, 0, 0, 0, 0x0004, 0x1234, 0x0080, untouched},
        Vector{0, 0, 0, 0, 0x0200, 0x1234, 0x0001, untouched},
        Vector{33, 0, 0, 0, 0xA5C3, 0x1234, 0xA5C3, untouched},
        // the port is not looked at below code 21
        Vector{17, 1, 0, 0, 0xFABC, 0x1234, 0x0ABC, untouched},
        // mode 2 unreversed keeps 11 bits whatever the width
        Vector{29, 1, 2, 0, 0xFFFF, 0x0020, 0x07FF, 0x0001},
        Vector{25, 1, 2, 1, 0x8000, 0x0001, 0x0001, 0x0000},
        Vector{33, 1, 2, 1, 0x0001, 0x8000, 0x8000, 0x0001},
        // width 16 in modes 0 and 1: channel 0 empty, channel 1 inverted high bytes
        Vector{33, 1, 0, 0, 0x0000, 0x0000, 0x0000, 0xFFFF},
        Vector{33, 1, 1, 0, 0x1200, 0x3400, 0x0000, 0xCBED},
        Vector{33, 1, 0, 0, 0x0100, 0xFFFF, 0x0000, 0x5554},
        Vector{29, 1, 1, 0, 0x00FE, 0x00FE, 0x3FFF, 0x3FFF},
        // mode 0 width 10: T1.1 is the top bit of A0; A1 alternates
        Vector{21, 1, 0, 0, 0x7F00, 0x0002, 0x0200, 0x02AA}));

// ---- failures and empty calls --------------------------------------------

TEST(ConversionStatus, RefusedCallsWriteNothing) {
    struct Case {
        int deviceType, port, lvdsMode;
        std::int32_t status;
    };
    // Type 58 is the last valid code and 59 the first invalid one. Type 255 comes with port 1 and
    // a valid mode, so the type alone must cause the refusal.
    for (const Case c : {Case{21, 1, 3, OMRA_ERR_BAD_LVDS_MODE}, Case{58, 1, 200, OMRA_ERR_BAD_LVDS_MODE},
                         Case{59, 0, 0, OMRA_ERR_BAD_MODE}, Case{255, 1, 0, OMRA_ERR_BAD_MODE}}) {
        const Output out = run(convertSamples, c.deviceType, c.port, c.lvdsMode, 0);
        EXPECT_EQ(c.status, out.status) << "type " << c.deviceType;
        EXPECT_TRUE(allUntouched(out.ch0) && allUntouched(out.ch1)) << "type " << c.deviceType;
    }
    // The same bad mode is never looked at on port 0.
    EXPECT_EQ(0, run(convertSamples, 21, 0, 3, 0).status);
}

TEST(ConversionStatus, EmptyPatternLooksAtNothing) {
    u16 out0 = untouched, out1 = untouched;
    const u16 raw = 0x1234;
    // Modes 3 and 7 would be refused if there were a pair to convert. With a count of zero the
    // status must be 0, which matches the reference, where the mode is checked per pair.
    EXPECT_EQ(0, convertSamples(21, 1, 3, 0, 0, &raw, &raw, &out0, &out1));
    EXPECT_EQ(0, reorderLvdsSamples(7, 10, 0, 0, &raw, &raw, &out0, &out1));
    // A type that writes both channels on port 0, so the empty case is also checked for the second
    // output.
    EXPECT_EQ(0, convertSamples(55, 0, 0, 0, 0, &raw, &raw, &out0, &out1));
    EXPECT_EQ(untouched, out0);
    EXPECT_EQ(untouched, out1);
}

// ---- the format description agrees with the conversion -------------------

// Over every raw value a channel's samples use exactly the format's width.
TEST(SampleFormatOf, WidthIsWhatTheConversionDelivers) {
    for (int deviceType = 0; deviceType <= 58; ++deviceType) {
        for (int port : {0, 1}) {
            const auto format = sampleFormatOf(static_cast<std::uint8_t>(deviceType),
                                               static_cast<std::uint8_t>(port));
            SCOPED_TRACE(::testing::Message() << "type " << deviceType << " port " << port);
            // Mode 2 reversed carries every bit of the width on both channels.
            const Output out = run(convertSamples, deviceType, port, 2, 1);
            u16 used0 = 0, used1 = 0;
            for (std::size_t i = 0; i < out.ch0.size(); ++i) {
                // A bit stays clear in the union only if no raw value ever sets it. Equality with
                // the mask therefore shows both that each bit of the width is reachable and that
                // nothing is written above it.
                used0 = static_cast<u16>(used0 | out.ch0[i]);
                used1 = static_cast<u16>(used1 | out.ch1[i]);
            }
            EXPECT_EQ(lowMask(format.width), used0);
            // With a single output, channel 1 must keep its marker; its union is then just the
            // marker and is not compared.
            if (format.outputs == 2) EXPECT_EQ(lowMask(format.width), used1);
            else EXPECT_TRUE(allUntouched(out.ch1));
            EXPECT_EQ(format.lvds, deviceType >= 21 && port == 1);
        }
    }
}

TEST(SampleFormatOf, NamesResolutionAndChannels) {
    struct Case {
        int deviceType, port, width, channels, outputs;
    };
    // Channels and outputs are separate counts. Type 21 on port 1 has one channel but fills two
    // output arrays, while type 50 on port 0 has two of each. An unknown type such as 59 gives
    // zeros throughout.
    for (const Case c : {Case{0, 0, 8, 1, 1}, Case{6, 1, 8, 1, 1}, Case{7, 0, 10, 1, 1},
                         Case{17, 0, 12, 1, 1}, Case{21, 1, 10, 1, 2}, Case{33, 0, 16, 1, 1},
                         Case{41, 0, 11, 1, 1}, Case{49, 1, 14, 1, 2}, Case{50, 0, 11, 2, 2},
                         Case{54, 2, 12, 2, 2}, Case{58, 1, 14, 2, 2}, Case{59, 0, 0, 0, 0}}) {
        const auto f = sampleFormatOf(static_cast<std::uint8_t>(c.deviceType),
                                      static_cast<std::uint8_t>(c.port));
        EXPECT_EQ(c.width, f.width) << "type " << c.deviceType;
        EXPECT_EQ(c.channels, f.channels) << "type " << c.deviceType;
        EXPECT_EQ(c.outputs, f.outputs) << "type " << c.deviceType;
    }
}

// ---- the simulated board's packing is the inverse --------------------------

// Every code a port delivers, packed the way the simulated board does and
// converted back, comes out unchanged; so do the widths both sides assume.
TEST(SignalSourcePacking, EveryCodeSurvivesTheRoundTrip) {
    for (int deviceType = 0; deviceType <= 58; ++deviceType) {
        for (int port : {0, 1}) {
            for (int mode = 0; mode <= 2; ++mode) {
                for (int reverse : {0, 1}) {
                    const sim::WireFormat format{static_cast<std::uint8_t>(deviceType),
                                                 static_cast<std::uint8_t>(port),
                                                 static_cast<std::uint8_t>(mode),
                                                 static_cast<std::uint8_t>(reverse)};
                    const auto widths = sim::deliveredWidths(format);
                    SCOPED_TRACE(::testing::Message() << "type " << deviceType << " port " << port
                                                      << " LVDSMode " << mode << " ReverseBits " << reverse);
                    const auto formatWidth = sampleFormatOf(format.deviceType, format.port).width;
                    // Less or equal, not equal, because some modes carry fewer bits than the
                    // format's width: by the conversion rules a 14-bit type in mode 2 unreversed
                    // delivers only 11.
                    EXPECT_LE(widths[0], formatWidth);
                    EXPECT_LE(widths[1], formatWidth);
                    // Codes: channel 0 counts up, channel 1 down, over the wider width.
                    const std::uint32_t n = 1u << std::max(widths[0], widths[1]);
                    RawWords raw;
                    for (std::uint32_t i = 0; i < n; ++i) {
                        // Opposite directions give the channels different codes in each pair, so
                        // swapped or mixed channels cannot pass. With 10 bits on both sides, step
                        // 0 packs 0x000 and 0x3FF.
                        const auto [t0, t1] = sim::packSample(format, static_cast<u16>(i & lowMask(widths[0])),
                                                              static_cast<u16>(~i & lowMask(widths[1])));
                        raw.t0.push_back(t0);
                        raw.t1.push_back(t1);
                    }
                    const Output out = run(convertSamples, deviceType, port, mode, reverse, raw);
                    ASSERT_EQ(0, out.status);
                    for (std::uint32_t i = 0; i < n; ++i) {
                        // A channel with a delivered width of 0 carries no code, so there is
                        // nothing to compare, whatever the conversion left in it.
                        if (widths[0] > 0) {
                            ASSERT_EQ(i & lowMask(widths[0]), out.ch0[i]) << "code " << i;
                        }
                        if (widths[1] > 0) {
                            ASSERT_EQ(~i & lowMask(widths[1]), out.ch1[i]) << "code " << i;
                        }
                    }
                }
            }
        }
    }
}

// ---- the bit field operation in full -------------------------------------

class BitField : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BitField, MatchesRulesForEveryFieldAndFill) {
    const auto [rightShift, signExtend] = GetParam();
    // Edge patterns first: all clear, all set, the sign bit alone and its complement, the lowest
    // bit, and both alternations. The generated words follow them.
    std::vector<u16> words = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x0001, 0x8001, 0xAAAA, 0x5555};
    std::uint32_t x = 0xC0FFEE;
    while (words.size() < 2048 + 7) {  // and a tail shorter than a vector
        x = x * 1103515245u + 12345u;
        // The lowest bits of this kind of generator repeat after very few steps, so the word is
        // taken from bits 12..27.
        words.push_back(static_cast<u16>(x >> 12));
    }
    const auto n = static_cast<std::uint32_t>(words.size());
    std::vector<u16> expected(n), actual(n);
    // All 256 pairs of first and last are tried, including those with last below first, which
    // mirror the field, and equal ones, which make a field of one bit.
    for (int first = 0; first < 16; ++first) {
        for (int last = 0; last < 16; ++last) {
            for (int fill : {0, 1}) {
                const auto rs = static_cast<std::uint8_t>(rightShift);
                const auto fb = static_cast<std::uint8_t>(first), lb = static_cast<std::uint8_t>(last);
                const auto fl = static_cast<std::uint8_t>(fill);
                reference::extractBitField(words.data(), n, expected.data(), rs, signExtend, fb, lb, fl);
                ASSERT_EQ(0, extractBitField(words.data(), n, actual.data(), rs, signExtend, fb, lb, fl));
                for (std::uint32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(expected[i], actual[i])
                        << "word " << words[i] << " bits " << first << ".." << last << " fill " << fill;
                }
            }
        }
    }
}

// Shifts of 16 and more leave nothing of the word but its extended sign, and 255 is the largest a
// byte can hold. The -7 checks that any nonzero value turns sign extension on, not only 1.
INSTANTIATE_TEST_SUITE_P(ShiftsAndSigns, BitField,
                         ::testing::Combine(::testing::Values(0, 1, 3, 8, 15, 16, 17, 255),
                                            ::testing::Values(0, 1, -7)));

// The parameterised suite is registered under its prefix as ShiftsAndSigns/BitField, so this plain
// test can use the same suite name. In the last case the fill sets all bits outside 4..7, giving
// 0xFF0F, and source bit 0 adds bit 7, giving 0xFF8F.
TEST(BitField, SignExtensionAndFillByHand) {
    struct Case {
        u16 word;
        std::uint8_t rightShift;
        std::int32_t signExtend;
        std::uint8_t first, last, fill;
        u16 expected;
    };
    for (const Case c : {
             Case{0x8000, 4, 1, 0, 15, 0, 0xF800},  // arithmetic shift brings in ones
             Case{0x8000, 4, 0, 0, 15, 0, 0x0800},
             Case{0x8000, 15, 1, 0, 3, 1, 0xFFFF},  // all ones, filled above
             Case{0x0003, 0, 0, 4, 5, 1, 0xFFFF},   // field placed at bits 4..5
             Case{0x0001, 0, 0, 7, 4, 0, 0x0080},   // reversed: source bit 0 to bit 7
             Case{0x0001, 0, 0, 7, 4, 1, 0xFF8F},
         }) {
        u16 out = 0;
        extractBitField(&c.word, 1, &out, c.rightShift, c.signExtend, c.first, c.last, c.fill);
        EXPECT_EQ(c.expected, out) << std::hex << "word " << c.word;
    }
}

}  // namespace
}  // namespace omra::testing

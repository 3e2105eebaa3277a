#include "capture/sample_format.hpp"

#include "omra/omra.h"

// The loops below work word-wide on 16-bit lanes with loop-invariant shifts
// and masks only, so the compiler turns each into vector code; nothing in
// them branches or looks up a table per sample.

namespace omra::capture {

namespace {

using u16 = std::uint16_t;

constexpr u16 lowMask(unsigned bits) {
    return bits >= 16 ? u16{0xFFFF} : static_cast<u16>((1u << bits) - 1u);
}

// Bit j of the result is bit 15 - j of x.
inline u16 reverse16(u16 x) {
    x = static_cast<u16>(((x >> 1) & 0x5555) | ((x & 0x5555) << 1));
    x = static_cast<u16>(((x >> 2) & 0x3333) | ((x & 0x3333) << 2));
    x = static_cast<u16>(((x >> 4) & 0x0F0F) | ((x & 0x0F0F) << 4));
    return static_cast<u16>((x >> 8) | (x << 8));
}

// Bit k of the low byte of x goes to bit 2k.
inline u16 spreadByte(u16 x) {
    x &= 0x00FF;
    x = static_cast<u16>((x | (x << 4)) & 0x0F0F);
    x = static_cast<u16>((x | (x << 2)) & 0x3333);
    return static_cast<u16>((x | (x << 1)) & 0x5555);
}

// Bit k of the low byte of even goes to bit 2k, of odd to bit 2k + 1.
inline u16 interleaveBytes(u16 even, u16 odd) {
    return static_cast<u16>(spreadByte(even) | (spreadByte(odd) << 1));
}

template <bool Reversed, bool Signed>
void extractLoop(const u16 *src, std::uint32_t count, u16 *dst, unsigned rightShift,
                 unsigned leftShift, u16 mask, u16 fill) {
    for (std::uint32_t i = 0; i < count; ++i) {
        u16 v;
        if constexpr (Signed) {
            v = static_cast<u16>(static_cast<std::int16_t>(src[i]) >> rightShift);
        } else {
            v = static_cast<u16>(src[i] >> rightShift);
        }
        v = static_cast<u16>(v << leftShift);
        if constexpr (Reversed) v = reverse16(v);
        dst[i] = static_cast<u16>(fill | (v & mask));
    }
}

// LVDS modes 0 and 1, widths up to 14: the 14-bit words A0 (bits 1..7 of
// both raw words, reversed) and A1 (bits 8..14, inverted), then the sample's
// most significant bits of them.
template <bool Interleaved>
void lvdsNarrowLoop(const u16 *t0, const u16 *t1, std::uint32_t count, u16 *d0, u16 *d1,
                    unsigned shift, u16 mask) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const u16 w0 = t0[i], w1 = t1[i];
        u16 a0, a1;
        if constexpr (Interleaved) {
            // Reversing T1/T0 interleaved puts T0.(7-j) at bit 2j, T1.(7-j) at 2j+1.
            a0 = static_cast<u16>(reverse16(interleaveBytes(w1, w0)) & 0x3FFF);
            a1 = static_cast<u16>(~interleaveBytes(w0 >> 8, w1 >> 8) & 0x3FFF);
        } else {
            const u16 r = reverse16(static_cast<u16>((w0 & 0x00FF) | (w1 << 8)));
            // r: high byte = T0 low byte reversed, low byte = T1 low byte reversed.
            a0 = static_cast<u16>(((r >> 8) & 0x7F) | ((r & 0x7F) << 7));
            a1 = static_cast<u16>(~(((w0 >> 8) & 0x7F) | ((w1 >> 1) & 0x3F80)) & 0x3FFF);
        }
        d0[i] = static_cast<u16>((a0 >> shift) & mask);
        d1[i] = static_cast<u16>((a1 >> shift) & mask);
    }
}

// LVDS modes 0 and 1, width 16: only the high bytes carry the sample, inverted.
template <bool Interleaved>
void lvdsWideLoop(const u16 *t0, const u16 *t1, std::uint32_t count, u16 *d0, u16 *d1) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const u16 w0 = t0[i], w1 = t1[i];
        if constexpr (Interleaved) {
            d1[i] = static_cast<u16>(~interleaveBytes(w0 >> 8, w1 >> 8));
        } else {
            d1[i] = static_cast<u16>(~((w0 >> 8) | (w1 & 0xFF00)));
        }
        d0[i] = 0;
    }
}

void lvdsReversedLoop(const u16 *src, std::uint32_t count, u16 *dst, u16 mask) {
    for (std::uint32_t i = 0; i < count; ++i) dst[i] = static_cast<u16>(reverse16(src[i]) & mask);
}

void lvdsShiftedLoop(const u16 *src, std::uint32_t count, u16 *dst, u16 mask) {
    for (std::uint32_t i = 0; i < count; ++i) dst[i] = static_cast<u16>((src[i] >> 5) & mask);
}

constexpr FieldRule field(std::uint8_t rightShift, std::uint8_t firstBit, std::uint8_t lastBit) {
    return FieldRule{rightShift, firstBit, lastBit};
}

}  // namespace

ConversionRule conversionRuleOf(std::uint8_t deviceType, std::uint8_t port) {
    ConversionRule rule{};
    const auto in = [&](unsigned lo, unsigned hi) { return deviceType >= lo && deviceType <= hi; };
    auto single = [&](std::uint8_t width, FieldRule f) {
        rule.known = true;
        rule.width = width;
        rule.ch0 = f;
    };
    if (in(0, 0) || in(4, 6)) {
        single(8, field(2, 7, 0));
    } else if (in(1, 3)) {
        single(8, field(0, 0, 7));
    } else if (in(7, 14)) {
        single(10, field(0, 9, 0));
    } else if (in(15, 16)) {
        single(10, field(0, 0, 9));
    } else if (in(17, 20)) {
        single(12, field(0, 0, 11));
    } else if (in(21, 24) || in(37, 40)) {
        single(10, field(4, 0, 9));
    } else if (in(25, 28) || in(42, 45)) {
        single(12, field(2, 0, 11));
    } else if (in(29, 32) || in(46, 49)) {
        single(14, field(0, 0, 13));
    } else if (in(33, 36)) {
        single(16, field(0, 0, 15));
    } else if (in(41, 41)) {
        single(11, field(3, 0, 10));
    } else if (in(50, 50)) {
        single(11, field(3, 0, 10));
        rule.ch1Written = true;
        rule.ch1 = field(0, 10, 0);
    } else if (in(51, 54)) {
        single(12, field(2, 0, 11));
        rule.ch1Written = true;
        rule.ch1 = field(0, 11, 0);
    } else if (in(55, 58)) {
        single(14, field(0, 0, 13));
        rule.ch1Written = true;
        rule.ch1 = field(0, 13, 0);
    }
    // Codes 21 and up have an LVDS port; it replaces both field rules.
    if (rule.known && deviceType >= 21 && port == 1) {
        rule.lvds = true;
        rule.ch1Written = false;
    }
    return rule;
}

SampleFormat sampleFormatOf(std::uint8_t deviceType, std::uint8_t port) {
    const ConversionRule rule = conversionRuleOf(deviceType, port);
    if (!rule.known) return SampleFormat{};
    SampleFormat format{};
    format.width = rule.width;
    format.channels = deviceType >= 50 ? 2 : 1;
    format.outputs = (rule.lvds || rule.ch1Written) ? 2 : 1;
    format.lvds = rule.lvds;
    return format;
}

std::int32_t extractBitField(const std::uint16_t *source, std::uint32_t count,
                             std::uint16_t *destination, std::uint8_t rightShift,
                             std::int32_t signExtend, std::uint8_t firstBit, std::uint8_t lastBit,
                             std::uint8_t fillBit) {
    const bool reversed = lastBit < firstBit;
    const unsigned low = reversed ? lastBit : firstBit;
    const unsigned high = reversed ? firstBit : lastBit;
    const u16 mask = static_cast<u16>(lowMask(high - low + 1) << low);
    const u16 fill = fillBit == 1 ? static_cast<u16>(~mask) : u16{0};
    // Shifting a 16-bit value further than this changes nothing more.
    const unsigned shiftLimit = signExtend != 0 ? 15u : 16u;
    const unsigned rs = rightShift < shiftLimit ? rightShift : shiftLimit;
    const unsigned ls = reversed ? 15 - high : low;
    if (signExtend != 0) {
        if (reversed) extractLoop<true, true>(source, count, destination, rs, ls, mask, fill);
        else extractLoop<false, true>(source, count, destination, rs, ls, mask, fill);
    } else {
        if (reversed) extractLoop<true, false>(source, count, destination, rs, ls, mask, fill);
        else extractLoop<false, false>(source, count, destination, rs, ls, mask, fill);
    }
    return 0;
}

std::int32_t reorderLvdsSamples(std::uint8_t lvdsMode, std::uint8_t width,
                                std::uint32_t patternSize, std::uint8_t reverseBits,
                                const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                                std::uint16_t *dataCh0, std::uint16_t *dataCh1) {
    if (patternSize == 0) return 0;
    if (lvdsMode > 2) return OMRA_ERR_BAD_LVDS_MODE;
    const u16 mask = lowMask(width);
    if (lvdsMode == 2) {
        if (reverseBits != 0) {
            lvdsReversedLoop(tempCh0, patternSize, dataCh0, mask);
            lvdsReversedLoop(tempCh1, patternSize, dataCh1, mask);
        } else {
            lvdsShiftedLoop(tempCh0, patternSize, dataCh0, mask);
            lvdsShiftedLoop(tempCh1, patternSize, dataCh1, mask);
        }
        return 0;
    }
    if (width >= 16) {
        if (lvdsMode == 0) lvdsWideLoop<true>(tempCh0, tempCh1, patternSize, dataCh0, dataCh1);
        else lvdsWideLoop<false>(tempCh0, tempCh1, patternSize, dataCh0, dataCh1);
        return 0;
    }
    // The sample is the `width` most significant bits of the 14-bit word.
    const unsigned shift = width < 14 ? 14u - width : 0u;
    if (lvdsMode == 0) {
        lvdsNarrowLoop<true>(tempCh0, tempCh1, patternSize, dataCh0, dataCh1, shift, mask);
    } else {
        lvdsNarrowLoop<false>(tempCh0, tempCh1, patternSize, dataCh0, dataCh1, shift, mask);
    }
    return 0;
}

std::int32_t convertSamples(std::uint8_t deviceType, std::uint8_t port, std::uint8_t lvdsMode,
                            std::uint8_t reverseBits, std::uint32_t patternSize,
                            const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                            std::uint16_t *dataCh0, std::uint16_t *dataCh1) {
    const ConversionRule rule = conversionRuleOf(deviceType, port);
    if (!rule.known) return OMRA_ERR_BAD_MODE;
    if (rule.lvds) {
        return reorderLvdsSamples(lvdsMode, rule.width, patternSize, reverseBits, tempCh0,
                                  tempCh1, dataCh0, dataCh1);
    }
    extractBitField(tempCh0, patternSize, dataCh0, rule.ch0.rightShift, 0, rule.ch0.firstBit,
                    rule.ch0.lastBit, 0);
    if (rule.ch1Written) {
        extractBitField(tempCh1, patternSize, dataCh1, rule.ch1.rightShift, 0, rule.ch1.firstBit,
                        rule.ch1.lastBit, 0);
    }
    return 0;
}

}  // namespace omra::capture

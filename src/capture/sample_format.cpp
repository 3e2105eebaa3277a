// Converting the capture board's raw words into converter codes.
#include "capture/sample_format.hpp"

#include <algorithm>

#include "omra/omra.h"

// Each rule is one kernel written over "lanes": a plain 16-bit word, or
// where the target has SSE2 a vector of eight of them. The loops run the
// vector kernel over blocks of eight pairs and the same kernel on single
// words for the rest, so both paths give the same bits by construction.
// Kernels use shifts, masks and ORs only: no per-sample branch or table.

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define OMRA_SAMPLE_FORMAT_SSE2 1
#include <emmintrin.h>
#endif

namespace omra::capture {

namespace {

using u16 = std::uint16_t;

constexpr u16 lowMask(unsigned bits) {
    return bits >= 16 ? u16{0xFFFF} : static_cast<u16>((1u << bits) - 1u);
}

// ---- lane operations -------------------------------------------------------

template <class W> W splat(u16 x);
template <> inline u16 splat<u16>(u16 x) { return x; }

inline u16 shr(u16 x, unsigned n) { return static_cast<u16>(n >= 16 ? 0 : x >> n); }
inline u16 sar(u16 x, unsigned n) {
    return static_cast<u16>(static_cast<std::int16_t>(x) >> (n > 15 ? 15 : n));
}
inline u16 shl(u16 x, unsigned n) { return static_cast<u16>(n >= 16 ? 0 : x << n); }
inline u16 band(u16 a, u16 b) { return static_cast<u16>(a & b); }
inline u16 bor(u16 a, u16 b) { return static_cast<u16>(a | b); }
inline u16 bnot(u16 a) { return static_cast<u16>(~a); }
inline u16 twice(u16 a) { return static_cast<u16>(a + a); }
inline u16 load(const u16 *p) { return *p; }
inline void store(u16 *p, u16 x) { *p = x; }

#ifdef OMRA_SAMPLE_FORMAT_SSE2
using Vec = __m128i;
constexpr std::uint32_t vecLanes = 8;

template <> inline Vec splat<Vec>(u16 x) { return _mm_set1_epi16(static_cast<short>(x)); }
// Counts of 16 and more give 0 (or all sign bits), as for single words.
inline Vec shr(Vec x, unsigned n) { return _mm_srl_epi16(x, _mm_cvtsi32_si128(static_cast<int>(n))); }
inline Vec sar(Vec x, unsigned n) { return _mm_sra_epi16(x, _mm_cvtsi32_si128(static_cast<int>(n))); }
inline Vec shl(Vec x, unsigned n) { return _mm_sll_epi16(x, _mm_cvtsi32_si128(static_cast<int>(n))); }
inline Vec band(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec bor(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec bnot(Vec a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
// Doubling by an add: vector adds issue more widely than shifts.
inline Vec twice(Vec a) { return _mm_add_epi16(a, a); }
inline Vec loadVec(const u16 *p) { return _mm_loadu_si128(reinterpret_cast<const Vec *>(p)); }
inline void store(u16 *p, Vec x) { _mm_storeu_si128(reinterpret_cast<Vec *>(p), x); }
#endif

// Bit j of the result is bit 15 - j of x.
template <class W> W reverse16(W x) {
    x = bor(band(shr(x, 1), splat<W>(0x5555)), twice(band(x, splat<W>(0x5555))));
    x = bor(band(shr(x, 2), splat<W>(0x3333)), shl(band(x, splat<W>(0x3333)), 2));
    x = bor(band(shr(x, 4), splat<W>(0x0F0F)), shl(band(x, splat<W>(0x0F0F)), 4));
    return bor(shr(x, 8), shl(x, 8));
}

// Bit k of the low byte of x goes to bit 2k.
template <class W> W spreadByte(W x) {
    x = band(x, splat<W>(0x00FF));
    x = band(bor(x, shl(x, 4)), splat<W>(0x0F0F));
    x = band(bor(x, shl(x, 2)), splat<W>(0x3333));
    return band(bor(x, twice(x)), splat<W>(0x5555));
}

// Bit k of the low byte of even goes to bit 2k, of odd to bit 2k + 1.
template <class W> W interleaveBytes(W even, W odd) {
    return bor(spreadByte(even), twice(spreadByte(odd)));
}

// ---- loops -----------------------------------------------------------------

// dst[i] = kernel(src[i]).
template <class Kernel>
void mapWords(const u16 *src, std::uint32_t count, u16 *dst, const Kernel &kernel) {
    std::uint32_t i = 0;
#ifdef OMRA_SAMPLE_FORMAT_SSE2
    for (; count - i >= vecLanes; i += vecLanes) store(dst + i, kernel(loadVec(src + i)));
#endif
    for (; i < count; ++i) store(dst + i, kernel(load(src + i)));
}

// kernel(t0[i], t1[i], out0, out1) for both output arrays.
template <class Kernel>
void mapPairs(const u16 *t0, const u16 *t1, std::uint32_t count, u16 *d0, u16 *d1,
              const Kernel &kernel) {
    std::uint32_t i = 0;
#ifdef OMRA_SAMPLE_FORMAT_SSE2
    for (; count - i >= vecLanes; i += vecLanes) {
        Vec a0, a1;
        kernel(loadVec(t0 + i), loadVec(t1 + i), a0, a1);
        store(d0 + i, a0);
        store(d1 + i, a1);
    }
#endif
    for (; i < count; ++i) {
        u16 a0, a1;
        kernel(load(t0 + i), load(t1 + i), a0, a1);
        store(d0 + i, a0);
        store(d1 + i, a1);
    }
}

template <bool Reversed, bool Signed>
void extractLoop(const u16 *src, std::uint32_t count, u16 *dst, unsigned rightShift,
                 unsigned leftShift, u16 mask, u16 fill) {
    mapWords(src, count, dst, [=](auto w) {
        using W = decltype(w);
        W v;
        if constexpr (Signed) v = sar(w, rightShift);
        else v = shr(w, rightShift);
        v = shl(v, leftShift);
        if constexpr (Reversed) v = reverse16(v);
        return bor(splat<W>(fill), band(v, splat<W>(mask)));
    });
}

// LVDS modes 0 and 1, widths up to 14: the 14-bit words A0 (bits 1..7 of
// both raw words, reversed) and A1 (bits 8..14, inverted), then the sample's
// most significant bits of them.
template <bool Interleaved>
void lvdsNarrowLoop(const u16 *t0, const u16 *t1, std::uint32_t count, u16 *d0, u16 *d1,
                    unsigned shift, u16 mask) {
    mapPairs(t0, t1, count, d0, d1, [=](auto w0, auto w1, auto &out0, auto &out1) {
        using W = decltype(w0);
        const W low14 = splat<W>(0x3FFF);
        W a0, a1;
        if constexpr (Interleaved) {
            // Reversing T1/T0 interleaved puts T0.(7-j) at bit 2j, T1.(7-j) at 2j+1.
            a0 = band(reverse16(interleaveBytes(w1, w0)), low14);
            a1 = band(bnot(interleaveBytes(shr(w0, 8), shr(w1, 8))), low14);
        } else {
            // r: high byte = T0's low byte reversed, low byte = T1's reversed.
            const W r = reverse16(bor(band(w0, splat<W>(0x00FF)), shl(w1, 8)));
            a0 = bor(band(shr(r, 8), splat<W>(0x007F)), shl(band(r, splat<W>(0x007F)), 7));
            a1 = band(bnot(bor(band(shr(w0, 8), splat<W>(0x007F)),
                               band(shr(w1, 1), splat<W>(0x3F80)))),
                      low14);
        }
        out0 = band(shr(a0, shift), splat<W>(mask));
        out1 = band(shr(a1, shift), splat<W>(mask));
    });
}

// LVDS modes 0 and 1, width 16: only the high bytes carry the sample, inverted.
template <bool Interleaved>
void lvdsWideLoop(const u16 *t0, const u16 *t1, std::uint32_t count, u16 *d0, u16 *d1) {
    mapPairs(t0, t1, count, d0, d1, [](auto w0, auto w1, auto &out0, auto &out1) {
        using W = decltype(w0);
        if constexpr (Interleaved) {
            out1 = bnot(interleaveBytes(shr(w0, 8), shr(w1, 8)));
        } else {
            out1 = bnot(bor(shr(w0, 8), band(w1, splat<W>(0xFF00))));
        }
        out0 = splat<W>(0);
    });
}

void lvdsReversedLoop(const u16 *src, std::uint32_t count, u16 *dst, u16 mask) {
    mapWords(src, count, dst, [=](auto w) {
        return band(reverse16(w), splat<decltype(w)>(mask));
    });
}

void lvdsShiftedLoop(const u16 *src, std::uint32_t count, u16 *dst, u16 mask) {
    mapWords(src, count, dst, [=](auto w) { return band(shr(w, 5), splat<decltype(w)>(mask)); });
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

Status extractBitField(const std::uint16_t *source, std::uint32_t count,
                       std::uint16_t *destination, std::uint8_t rightShift,
                       std::int32_t signExtend, std::uint8_t firstBit, std::uint8_t lastBit,
                       std::uint8_t fillBit) {
    const bool reversed = lastBit < firstBit;
    // Bit numbers past the word are taken as its top bit rather than shifting out of range.
    const unsigned low = std::min<unsigned>(reversed ? lastBit : firstBit, 15);
    const unsigned high = std::min<unsigned>(reversed ? firstBit : lastBit, 15);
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

Status reorderLvdsSamples(std::uint8_t lvdsMode, std::uint8_t width,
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

Status convertSamples(std::uint8_t deviceType, std::uint8_t port, std::uint8_t lvdsMode,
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

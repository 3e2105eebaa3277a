// The sample format rules written out bit by bit, exactly as they are
// defined, with no attempt at speed: the yardstick that the library's
// word-wide conversion is tested and measured against.
#pragma once

#include <cstdint>

namespace omra::reference {

using u16 = std::uint16_t;

// The shift acts on a signed 32-bit word, so a negative word shows copies of its sign bit above
// bit 15, while a plain u16 argument shows zeros there.
inline unsigned bitOf(std::int32_t word, unsigned k) { return static_cast<unsigned>(word >> k) & 1u; }
inline unsigned notBitOf(std::int32_t word, unsigned k) { return bitOf(word, k) ^ 1u; }
// Only ever sets a bit. A zero value leaves the word as it was, so callers have to start from a
// zeroed word.
inline void setBit(u16 &word, unsigned k, unsigned value) {
    if (value != 0) word = static_cast<u16>(word | (1u << k));
}

// One word through the bit field rule.
inline u16 extractField(u16 word, std::uint8_t rightShift, std::int32_t signExtend,
                        std::uint8_t firstBit, std::uint8_t lastBit, std::uint8_t fillBit) {
    // A last bit below the first mirrors the field. With first 7 and last 4, source bit 0 lands in
    // bit 7 and source bit 3 in bit 4.
    const bool reversed = lastBit < firstBit;
    const unsigned low = reversed ? lastBit : firstBit;
    const unsigned high = reversed ? firstBit : lastBit;
    // Sign extension shows only once the shift pulls in bits from above bit 15: 0x8000 shifted by
    // 4 gives 0xF800 with it and 0x0800 without.
    std::int32_t v = signExtend != 0 ? static_cast<std::int16_t>(word) : static_cast<std::int32_t>(word);
    // Single steps keep every count up to 255 defined, where one shift by 32 or more would not be.
    // Long shifts settle at 0 or, for a negative value, at all ones.
    for (unsigned k = 0; k < rightShift; ++k) v >>= 1;  // arithmetic
    u16 out = 0;
    for (unsigned m = 0; m < 16; ++m) {
        // Only a fill value of exactly 1 puts ones outside the field; any other value gives zeros.
        if (m < low || m > high) setBit(out, m, fillBit == 1);
        else setBit(out, m, bitOf(v, reversed ? high - m : m - low));
    }
    return out;
}

struct Pair {
    u16 ch0;
    u16 ch1;
};

// First pass of the LVDS conversion for one pair. lvdsMode is 0..2.
inline Pair lvdsFirstPass(std::uint8_t lvdsMode, std::uint8_t width, std::uint8_t reverseBits,
                          u16 t0, u16 t1) {
    Pair a{0, 0};
    // Mode 2 keeps the channels apart. Reversed, all 16 bits are mirrored, so 0x8000 becomes
    // 0x0001; unreversed, raw bits 5..15 drop to 0..10 and the higher bits stay zero.
    if (lvdsMode == 2) {
        for (unsigned j = 0; j < 16; ++j) {
            if (reverseBits != 0) {
                setBit(a.ch0, j, bitOf(t0, 15 - j));
                setBit(a.ch1, j, bitOf(t1, 15 - j));
            } else if (j <= 10) {
                setBit(a.ch0, j, bitOf(t0, j + 5));
                setBit(a.ch1, j, bitOf(t1, j + 5));
            }
        }
        return a;
    }
    if (width == 16) {  // only channel 1, from the high bytes, inverted
        for (unsigned j = 0; j < 8; ++j) {
            if (lvdsMode == 0) {
                // Mode 0 interleaves: t0 supplies the even bits and t1 the odd ones. Raw 0x0100
                // and 0xFFFF give 0x5554.
                setBit(a.ch1, 2 * j, notBitOf(t0, 8 + j));
                setBit(a.ch1, 2 * j + 1, notBitOf(t1, 8 + j));
            } else {
                // Mode 1 stacks the two high bytes, t0 below t1: raw 0x1200 and 0x3400 give
                // 0xCBED.
                setBit(a.ch1, j, notBitOf(t0, 8 + j));
                setBit(a.ch1, 8 + j, notBitOf(t1, 8 + j));
            }
        }
        return a;
    }
    // Seven steps build 14-bit words. Channel 0 takes bits 7 down to 1 of the low bytes as they
    // are, channel 1 takes bits 8 up to 14 inverted; raw bits 0 and 15 take no part.
    for (unsigned j = 0; j <= 6; ++j) {
        if (lvdsMode == 0) {
            setBit(a.ch0, 2 * j, bitOf(t0, 7 - j));
            setBit(a.ch0, 2 * j + 1, bitOf(t1, 7 - j));
            setBit(a.ch1, 2 * j, notBitOf(t0, 8 + j));
            setBit(a.ch1, 2 * j + 1, notBitOf(t1, 8 + j));
        } else {
            setBit(a.ch0, j, bitOf(t0, 7 - j));
            setBit(a.ch0, 7 + j, bitOf(t1, 7 - j));
            setBit(a.ch1, j, notBitOf(t0, 8 + j));
            setBit(a.ch1, 7 + j, notBitOf(t1, 8 + j));
        }
    }
    return a;
}

// Second pass: the width's bits of a first-pass word.
inline u16 lvdsSecondPass(std::uint8_t lvdsMode, std::uint8_t width, u16 a) {
    // Width 16 has to leave here, because 14 - width below would wrap around in unsigned
    // arithmetic.
    if (width == 16) return a;
    u16 out = 0;
    for (unsigned m = 0; m < width; ++m) {
        // Modes 0 and 1 keep the most significant bits of the 14-bit word.
        const unsigned from = lvdsMode == 2 ? m : 14u - width + m;
        // Width 10 in modes 0 and 1 moves bits 4..13 to 0..9, and width 14 moves nothing. Mode 2
        // starts at bit 0, so width 10 drops bit 10.
        setBit(out, m, bitOf(a, from));
    }
    return out;
}

inline std::int32_t extractBitField(const u16 *source, std::uint32_t count, u16 *destination,
                                    std::uint8_t rightShift, std::int32_t signExtend,
                                    std::uint8_t firstBit, std::uint8_t lastBit,
                                    std::uint8_t fillBit) {
    for (std::uint32_t i = 0; i < count; ++i)
        destination[i] = extractField(source[i], rightShift, signExtend, firstBit, lastBit, fillBit);
    return 0;
}

inline std::int32_t reorderLvdsSamples(std::uint8_t lvdsMode, std::uint8_t width,
                                       std::uint32_t patternSize, std::uint8_t reverseBits,
                                       const u16 *tempCh0, const u16 *tempCh1, u16 *dataCh0,
                                       u16 *dataCh1) {
    for (std::uint32_t i = 0; i < patternSize; ++i) {
        // The check sits inside the loop, so an empty pattern returns 0 even for a bad mode, and a
        // bad mode fails on the first pair before anything is written.
        if (lvdsMode > 2) return 221;
        const Pair a = lvdsFirstPass(lvdsMode, width, reverseBits, tempCh0[i], tempCh1[i]);
        dataCh0[i] = lvdsSecondPass(lvdsMode, width, a.ch0);
        dataCh1[i] = lvdsSecondPass(lvdsMode, width, a.ch1);
    }
    return 0;
}

inline std::int32_t convertSamples(std::uint8_t deviceType, std::uint8_t port,
                                   std::uint8_t lvdsMode, std::uint8_t reverseBits,
                                   std::uint32_t patternSize, const u16 *tempCh0,
                                   const u16 *tempCh1, u16 *dataCh0, u16 *dataCh1) {
    const auto in = [&](unsigned lo, unsigned hi) { return deviceType >= lo && deviceType <= hi; };
    // No sign extension and zero fill, so codes come out unsigned with clear upper bits.
    const auto field0 = [&](std::uint8_t shift, std::uint8_t first, std::uint8_t last) {
        return extractBitField(tempCh0, patternSize, dataCh0, shift, 0, first, last, 0);
    };
    const auto field1 = [&](std::uint8_t shift, std::uint8_t first, std::uint8_t last) {
        return extractBitField(tempCh1, patternSize, dataCh1, shift, 0, first, last, 0);
    };
    const auto lvds = [&](std::uint8_t width) {
        return reorderLvdsSamples(lvdsMode, width, patternSize, reverseBits, tempCh0, tempCh1,
                                  dataCh0, dataCh1);
    };
    const bool lvdsPort = port == 1;
    if (in(0, 0) || in(4, 6)) return field0(2, 7, 0);
    if (in(1, 3)) return field0(0, 0, 7);
    if (in(7, 14)) return field0(0, 9, 0);
    if (in(15, 16)) return field0(0, 0, 9);
    if (in(17, 20)) return field0(0, 0, 11);
    // The shift here and in the 11 and 12 bit rows is 14 - width: the code is the top part of a
    // 14-bit field, so width 10 reads raw bits 4..13.
    if (in(21, 24) || in(37, 40)) return lvdsPort ? lvds(10) : field0(4, 0, 9);
    if (in(25, 28) || in(42, 45)) return lvdsPort ? lvds(12) : field0(2, 0, 11);
    if (in(29, 32) || in(46, 49)) return lvdsPort ? lvds(14) : field0(0, 0, 13);
    if (in(33, 36)) return lvdsPort ? lvds(16) : field0(0, 0, 15);
    if (in(41, 41)) return lvdsPort ? lvds(11) : field0(3, 0, 10);
    // The comma runs both conversions and returns the second status. Channel 1 is mirrored and
    // unshifted, unlike channel 0.
    if (in(50, 50)) return lvdsPort ? lvds(11) : (field0(3, 0, 10), field1(0, 10, 0));
    if (in(51, 54)) return lvdsPort ? lvds(12) : (field0(2, 0, 11), field1(0, 11, 0));
    if (in(55, 58)) return lvdsPort ? lvds(14) : (field0(0, 0, 13), field1(0, 13, 0));
    return 220;
}

}  // namespace omra::reference

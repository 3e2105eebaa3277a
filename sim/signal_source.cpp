// Making the converter's codes and packing them into the board's raw words.
#include "sim/signal_source.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace omra::sim {

namespace {

// Turns an ideal test signal into the raw bytes a capture would deliver. For each sample
// SignalSource sums a tone, its harmonics, jitter and noise into a value in code units, a
// Quantiser applies the transfer errors and yields a code, and packSample spreads the codes of
// both channels over two 16-bit words as the device type, port and LVDS mode demand.
// deliveredWidths decides how wide each channel's code is, and has to agree with the packing
// functions. Random draws depend only on seed, channel and sample index, so codes and fillPairs
// agree for the same sample.
constexpr bool in(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

std::uint16_t lowBits(unsigned v, unsigned width) {
    // Widths of 16 and up take the first branch, which keeps the shift below the 32-bit limit
    // where it would be undefined.
    return std::uint16_t(width >= 16 ? v & 0xFFFF : v & ((1u << width) - 1));
}

// Code bit m lands on raw bit high - m: the board wires these lanes mirrored.
std::uint16_t mirrored(unsigned code, unsigned high, unsigned width) {
    // Needs high to be at least width - 1, or the shift count wraps. With high 9 and width 8, code
    // bit 0 lands on raw bit 9 and code bit 7 on raw bit 2.
    unsigned out = 0;
    for (unsigned m = 0; m < width; ++m) out |= ((code >> m) & 1u) << (high - m);
    return std::uint16_t(out);
}

std::uint16_t reversed16(unsigned v) { return mirrored(v, 15, 16); }

unsigned bit(unsigned v, unsigned k) { return (v >> k) & 1u; }

// Port 0, and port 1 for the converters without LVDS lanes.
std::pair<std::uint16_t, std::uint16_t> packParallel(std::uint8_t t, unsigned c0, unsigned c1) {
    // From type 21 on, codes narrower than 16 bits are shifted so that their top bit sits on raw
    // bit 13: a 10-bit 0x3FF becomes 0x3FF0. A type outside the listed ranges leaves both words 0.
    std::uint16_t t0 = 0, t1 = 0;
    if (t == 0 || in(t, 4, 6)) t0 = mirrored(c0 & 0xFF, 9, 8);
    else if (in(t, 1, 3)) t0 = lowBits(c0, 8);
    else if (in(t, 7, 14)) t0 = mirrored(c0 & 0x3FF, 9, 10);
    else if (in(t, 15, 16)) t0 = lowBits(c0, 10);
    else if (in(t, 17, 20)) t0 = lowBits(c0, 12);
    else if (in(t, 21, 24) || in(t, 37, 40)) t0 = std::uint16_t(lowBits(c0, 10) << 4);
    else if (in(t, 25, 28) || in(t, 42, 45) || in(t, 51, 54)) t0 = std::uint16_t(lowBits(c0, 12) << 2);
    else if (in(t, 29, 32) || in(t, 46, 49) || in(t, 55, 58)) t0 = lowBits(c0, 14);
    else if (in(t, 33, 36)) t0 = lowBits(c0, 16);
    else if (t == 41 || t == 50) t0 = std::uint16_t(lowBits(c0, 11) << 3);
    // The two-channel converters deliver their second channel mirrored.
    if (t == 50) t1 = mirrored(c1 & 0x7FF, 10, 11);
    else if (in(t, 51, 54)) t1 = mirrored(c1 & 0xFFF, 11, 12);
    else if (in(t, 55, 58)) t1 = mirrored(c1 & 0x3FFF, 13, 14);
    return {t0, t1};
}

std::pair<std::uint16_t, std::uint16_t> packLvds(const WireFormat &f, unsigned width, unsigned c0,
                                                 unsigned c1) {
    unsigned t0 = 0, t1 = 0;
    if (f.lvdsMode == 2) {
        if (f.reverseBits) return {reversed16(lowBits(c0, width)), reversed16(lowBits(c1, width))};
        // Eleven bits end up on raw bits 5..15, so 0x7FF becomes 0xFFE0. deliveredWidths caps the
        // code at 11 bits for this case, so no high bits are lost here.
        return {std::uint16_t(lowBits(c0, 11) << 5), std::uint16_t(lowBits(c1, 11) << 5)};
    }
    if (f.lvdsMode > 2) return {0, 0};
    if (width == 16) {
        // One 16-bit sample in the high bytes of both words, every bit inverted;
        // it arrives in DataCh1.
        const unsigned c = lowBits(c1, 16);
        for (unsigned j = 0; j < 8; ++j) {
            // Mode 0 deals even bits to the first word and odd bits to the second; mode 1 gives
            // them the low and the high byte. Code 0x0002 yields 0xFF00 and 0xFE00 in mode 0, but
            // 0xFD00 and 0xFF00 in mode 1.
            const unsigned b0 = f.lvdsMode == 0 ? bit(c, 2 * j) : bit(c, j);
            const unsigned b1 = f.lvdsMode == 0 ? bit(c, 2 * j + 1) : bit(c, 8 + j);
            t0 |= (b0 ^ 1u) << (8 + j);
            t1 |= (b1 ^ 1u) << (8 + j);
        }
        return {std::uint16_t(t0), std::uint16_t(t1)};
    }
    // Two 14-bit lane words: A0 on bits 1..7 of both raw words as they are,
    // A1 on bits 8..14 inverted; a code takes the high bits of its lane word.
    const unsigned a0 = lowBits(c0, width) << (14 - width);
    const unsigned a1 = lowBits(c1, width) << (14 - width);
    for (unsigned j = 0; j < 7; ++j) {
        unsigned a0even, a0odd, a1even, a1odd;  // bits bound for T0 and for T1
        if (f.lvdsMode == 0) {
            // In mode 0 the names hold literally. In mode 1 "even" carries the low seven bits of
            // the lane word and "odd" the high seven.
            a0even = bit(a0, 2 * j), a0odd = bit(a0, 2 * j + 1);
            a1even = bit(a1, 2 * j), a1odd = bit(a1, 2 * j + 1);
        } else {
            a0even = bit(a0, j), a0odd = bit(a0, 7 + j);
            a1even = bit(a1, j), a1odd = bit(a1, 7 + j);
        }
        // A0 runs downwards from raw bit 7 while A1 runs upwards from bit 8. In mode 0, A0 = 1
        // with A1 = 0 gives 0x7F80 and 0x7F00, the ones in bits 8..14 being inverted zeros. Raw
        // bits 0 and 15 stay 0.
        t0 |= a0even << (7 - j);
        t1 |= a0odd << (7 - j);
        t0 |= (a1even ^ 1u) << (8 + j);
        t1 |= (a1odd ^ 1u) << (8 + j);
    }
    return {std::uint16_t(t0), std::uint16_t(t1)};
}

// A counter-based generator: the noise of sample n never depends on which
// samples were made before it.
std::uint64_t splitmix(std::uint64_t x) {
    // Without this addition an input of 0 would come out as 0. Unsigned overflow wraps, which the
    // mixing relies on.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double gaussian(std::uint64_t seed, int channel, std::uint64_t n) {
    // Box-Muller: two uniform draws make one normal value. The channel sits in the top byte, clear
    // of the sample index as long as n stays below 2^55.
    const std::uint64_t a = splitmix(seed ^ (std::uint64_t(channel + 1) << 56) ^ (n * 2));
    const std::uint64_t b = splitmix(a ^ (n * 2 + 1));
    // Adding 1 keeps the logarithm away from 0. The smallest u1 is about 2^-53, so no draw exceeds
    // roughly 8.6 times the RMS.
    const double u1 = (double(a >> 11) + 1.0) / 9007199254740993.0;  // (0, 1]
    const double u2 = double(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace

// Returns 0 for an unknown type, which callers treat as a channel with no data. The ranges must
// match those in packParallel.
unsigned converterWidth(std::uint8_t t) {
    if (t <= 6) return 8;
    if (t <= 16) return 10;
    if (t <= 20) return 12;
    if (in(t, 21, 24) || in(t, 37, 40)) return 10;
    if (in(t, 25, 28) || in(t, 42, 45) || in(t, 51, 54)) return 12;
    if (in(t, 29, 32) || in(t, 46, 49) || in(t, 55, 58)) return 14;
    if (in(t, 33, 36)) return 16;
    if (t == 41 || t == 50) return 11;
    return 0;
}

bool isLvdsPath(const WireFormat &f) { return f.port == 1 && in(f.deviceType, 21, 58); }

std::array<unsigned, 2> deliveredWidths(const WireFormat &f) {
    const unsigned w = converterWidth(f.deviceType);
    if (w == 0) return {0, 0};
    // Off the LVDS path only types 50..58 have a second channel; a width of 0 marks a channel that
    // delivers nothing.
    if (!isLvdsPath(f)) return {w, in(f.deviceType, 50, 58) ? w : 0};
    if (f.lvdsMode > 2) return {0, 0};
    if (f.lvdsMode == 2) return f.reverseBits ? std::array<unsigned, 2>{w, w}
                                              : std::array<unsigned, 2>{std::min(w, 11u), std::min(w, 11u)};
    if (w == 16) return {0, 16};
    return {w, w};
}

std::pair<std::uint16_t, std::uint16_t> packSample(const WireFormat &f, std::uint16_t code0,
                                                   std::uint16_t code1) {
    if (isLvdsPath(f)) return packLvds(f, converterWidth(f.deviceType), code0, code1);
    return packParallel(f.deviceType, code0, code1);
}

Harmonic harmonicAtDbc(unsigned order, double dbc, double fundamentalLevel) {
    // The divisor is 20 because levels are amplitudes: -60 dBc on a fundamental of 0.5 gives
    // 0.0005.
    return {order, fundamentalLevel * std::pow(10.0, dbc / 20.0)};
}

// Turns the analog value of a sample (in codes above the bottom of the range)
// into the code a converter of `width` bits with these transfer errors gives.
class Quantiser {
public:
    // Keeps a reference to the transfer error, which must outlive the quantiser. For 12 bits half_
    // is 2048 and top_ is 4095.
    Quantiser(const TransferError &e, unsigned width)
        : e_(e), half_(std::ldexp(1.0, int(width) - 1)), top_(unsigned(2.0 * half_ - 1.0)) {
        if (!e.dnlPatternLsb.empty()) {
            // Edges within one period of the pattern: code r starts at edges_[r].
            edges_.resize(e.dnlPatternLsb.size() + 1);
            edges_[0] = 0;
            for (std::size_t r = 0; r < e.dnlPatternLsb.size(); ++r)
                edges_[r + 1] = edges_[r] + std::max(0.0, 1.0 + e.dnlPatternLsb[r]);
        }
        for (unsigned m : e.missingCodes)
            if (m <= top_) missing_.push_back(m);
        std::sort(missing_.begin(), missing_.end());
    }

    std::uint16_t operator()(double u) const {
        u += e_.offsetLsb;
        if (e_.inlBowLsb != 0) {
            // The bow is full at mid-scale and fades to nothing at both ends: a quarter of the way
            // up, s is -0.5 and three quarters of it applies. The clamp keeps the term at zero
            // outside the range.
            const double s = std::clamp(u / half_ - 1.0, -1.0, 1.0);
            u -= e_.inlBowLsb * (1.0 - s * s);
        }
        double k;
        // A pattern whose steps all have zero width would divide by zero below, so it is treated
        // as no pattern.
        if (edges_.empty() || edges_.back() <= 0) {
            k = std::floor(u);
        } else {
            const double period = edges_.back();
            const double p = std::floor(u / period);
            const double rest = u - p * period;
            // Finds the last edge at or below rest, which also skips codes of zero width. With
            // pattern {0.5, -0.5} the edges are 0, 1.5 and 2; u = 3.4 leaves rest 1.4 in the
            // second period and gives code 2, where an even converter gives 3.
            const auto it = std::upper_bound(edges_.begin(), edges_.end(), rest);
            k = p * double(edges_.size() - 1) + double(it - edges_.begin() - 1);
        }
        // Clamping comes before the cast, because converting a negative or too large double to
        // unsigned is undefined. Overdriven input therefore clips at 0 or top_.
        unsigned c = unsigned(std::clamp(k, 0.0, double(top_)));
        // Each run of missing codes hands its span to the first code above it.
        for (unsigned m : missing_) {
            // Relies on the ascending sort: with 5 and 6 missing, code 5 steps to 6 and then to 7
            // in a single pass. The top code has nothing above it and steps down.
            if (m == c) c = c == top_ ? c - 1 : c + 1;
        }
        // Flips the top bit last, so missing codes are numbered from the bottom of the range
        // whatever the output format. At 12 bits mid-scale 2048 becomes 0 and 0 becomes 0x800.
        if (e_.twosComplement) c ^= unsigned(half_);
        return std::uint16_t(c);
    }

private:
    const TransferError &e_;
    double half_;
    unsigned top_;
    std::vector<double> edges_;
    std::vector<unsigned> missing_;
};

void applyConverter(SignalSource &source, const SimulatedConverter &c) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        Tone &tone = source.tone[ch];
        tone.noiseRmsLsb = c.noiseRmsLsb;
        tone.jitterRmsS = c.jitterRmsS;
        tone.harmonics.clear();
        // Harmonic amplitudes are fixed from the tone's level at this moment; a later change of
        // level needs applyConverter again. Frequency, phase and level are left alone.
        for (const auto &h : c.harmonics) tone.harmonics.push_back(harmonicAtDbc(h.order, h.dbc, tone.level));
        TransferError &e = source.transfer[ch];
        e.offsetLsb = c.offsetLsb;
        e.inlBowLsb = c.inlBowLsb;
        e.dnlPatternLsb = c.dnlPatternLsb;
        e.missingCodes = c.missingCodes;
        e.twosComplement = c.twosComplement;
    }
}

std::uint16_t SignalSource::analogCode(int channel, std::uint64_t n, double sampleRateHz,
                                       unsigned width, const Quantiser &quantiser) const {
    const Tone &t = tone[std::size_t(channel)];
    const double cycles = t.frequencyHz * double(n) / sampleRateHz;
    // Dropping whole cycles keeps the sine's argument small for large n, and costs harmonics of
    // whole-number order nothing. At 2.5 MHz and 100 MHz sampling, sample 50 is at 1.25 cycles, a
    // phase of a quarter turn.
    double phase = 2.0 * std::numbers::pi * (cycles - std::floor(cycles)) + t.phaseRad;
    // The instant sampled is off by the jitter: a draw of its own, apart from the noise's.
    if (t.jitterRmsS > 0)
        phase += 2.0 * std::numbers::pi * t.frequencyHz * t.jitterRmsS * gaussian(~seed, channel, n);
    double x = t.level * std::sin(phase);
    for (const Harmonic &h : t.harmonics) x += h.level * std::sin(double(h.order) * phase);
    const double half = std::ldexp(1.0, int(width) - 1);  // codes per unit of full scale
    // Maps -1 to 0 and 0 to mid-scale; +1 lands one code above the top and clips. Noise is added
    // before quantising, so the transfer errors act on the noisy value.
    double u = (x + 1.0) * half;
    if (t.noiseRmsLsb > 0) u += gaussian(seed, channel, n) * t.noiseRmsLsb;
    return quantiser(u);
}

std::uint16_t SignalSource::code(int channel, std::uint64_t n, double sampleRateHz,
                                 unsigned width) const {
    if (width == 0) return 0;
    const Quantiser q(transfer[std::size_t(channel)], width);
    return analogCode(channel, n, sampleRateHz, width, q);
}

std::array<std::vector<std::uint16_t>, 2> SignalSource::codes(std::uint8_t port,
                                                              std::uint64_t first,
                                                              std::size_t count,
                                                              double sampleRateHz) const {
    const auto widths = deliveredWidths(formatOn(port));
    std::array<std::vector<std::uint16_t>, 2> out;
    for (int ch = 0; ch < 2; ++ch) {
        const unsigned w = widths[std::size_t(ch)];
        // A channel that delivers nothing still returns count zeros, so both vectors have the same
        // length.
        out[std::size_t(ch)].assign(count, 0);
        if (w == 0) continue;
        const Quantiser q(transfer[std::size_t(ch)], w);
        for (std::size_t i = 0; i < count; ++i)
            out[std::size_t(ch)][i] = analogCode(ch, first + i, sampleRateHz, w, q);
    }
    return out;
}

void SignalSource::fillPairs(std::uint8_t port, std::uint64_t first, std::size_t count,
                             double sampleRateHz, std::uint8_t *bytes) const {
    const WireFormat format = formatOn(port);
    const auto widths = deliveredWidths(format);
    const Quantiser q0(transfer[0], widths[0] ? widths[0] : 1);
    const Quantiser q1(transfer[1], widths[1] ? widths[1] : 1);
    for (std::size_t i = 0; i < count; ++i, bytes += 4) {
        const std::uint16_t c0 = widths[0] ? analogCode(0, first + i, sampleRateHz, widths[0], q0) : 0;
        const std::uint16_t c1 = widths[1] ? analogCode(1, first + i, sampleRateHz, widths[1], q1) : 0;
        const auto [t0, t1] = packSample(format, c0, c1);
        // Writes four bytes per sample, low byte first, so the caller's buffer must hold 4 * count
        // bytes.
        bytes[0] = std::uint8_t(t0);
        bytes[1] = std::uint8_t(t0 >> 8);
        bytes[2] = std::uint8_t(t1);
        bytes[3] = std::uint8_t(t1 >> 8);
    }
}

}  // namespace omra::sim

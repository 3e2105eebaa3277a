// What the converter on the ADC module delivers to the capture board: per
// channel a sine with harmonics and noise, quantised to the converter's
// width, and packed into the raw words exactly as the board hands them to the
// host for the device type, port, LVDS mode and bit-order switch. A capture
// through the library therefore returns the very codes made here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "omra/simulated_bench.hpp"

namespace omra::sim {

struct Harmonic {
    unsigned order;  // 2 = second harmonic, ...
    double level;    // peak amplitude, as a fraction of full scale
};

// A harmonic `dbc` below a fundamental of peak `fundamentalLevel`.
Harmonic harmonicAtDbc(unsigned order, double dbc, double fundamentalLevel);

struct Tone {
    double frequencyHz = 1.0e6;
    double level = 0.9;  // peak amplitude of the fundamental, as a fraction of full scale
    double phaseRad = 0.0;
    std::vector<Harmonic> harmonics;
    double noiseRmsLsb = 0.0;  // white noise, in codes
    double jitterRmsS = 0.0;   // aperture jitter of each sampling instant, RMS seconds
};

// The converter's static transfer error: where its code edges lie against
// the ideal ones, in codes (LSB).
struct TransferError {
    double offsetLsb = 0.0;  // the whole transfer moved up by this many codes
    // A parabolic bow: the INL (the sum of the DNL below a code) reaches this
    // at mid-scale and 0 at both ends; a positive bow puts the middle codes'
    // edges late.
    double inlBowLsb = 0.0;
    // Extra width of each code, repeating every dnlPattern.size() codes from
    // code 0 (entries of at least -1). A pattern that does not sum to zero
    // adds a gain error.
    std::vector<double> dnlPatternLsb;
    // Codes the converter never gives: each one's span goes to the code above
    // (to the code below for the top code).
    std::vector<unsigned> missingCodes;
    // Codes delivered in two's complement (the top bit inverted) rather than
    // offset binary.
    bool twosComplement = false;
};

// How the converter's codes reach the raw words.
struct WireFormat {
    std::uint8_t deviceType = 27;
    std::uint8_t port = 0;
    std::uint8_t lvdsMode = 0;
    std::uint8_t reverseBits = 0;
};

// Resolution of the converter behind a device-type code (0 for codes above 58).
unsigned converterWidth(std::uint8_t deviceType);
// True where port 1 carries the converter's LVDS lanes.
bool isLvdsPath(const WireFormat &format);

// Width of the codes that survive the path into each output array; 0 where
// that array carries no codes of the source (not written, or written as 0).
// LVDS mode 2 without reversal keeps only the raw word's bits 5..15, so at
// most 11 bits arrive whatever the converter's width.
std::array<unsigned, 2> deliveredWidths(const WireFormat &format);

// The raw words TempCh0 and TempCh1 that carry one code of each channel.
// Bits of the codes above the delivered width are dropped; raw bits the
// board does not drive are 0 (bits of inverted lanes are 1).
std::pair<std::uint16_t, std::uint16_t> packSample(const WireFormat &format, std::uint16_t code0,
                                                   std::uint16_t code1);

class Quantiser;
class SignalSource;

// Sets both channels' harmonics (at their dBc below each channel's present
// level), noise and transfer error from the hosts' description.
void applyConverter(SignalSource &source, const SimulatedConverter &converter);

class SignalSource {
public:
    std::array<Tone, 2> tone{};
    std::array<TransferError, 2> transfer{};
    std::uint64_t seed = 0x5EED;
    // The converter and its output mode. The port comes from the capture.
    std::uint8_t deviceType = 27;
    std::uint8_t lvdsMode = 0;
    std::uint8_t reverseBits = 0;

    WireFormat formatOn(std::uint8_t port) const {
        return WireFormat{deviceType, port, lvdsMode, reverseBits};
    }

    // Code of one channel at sample n, offset binary, `width` bits. The same
    // arguments always give the same code, noise included.
    std::uint16_t code(int channel, std::uint64_t n, double sampleRateHz, unsigned width) const;

    // Codes of both channels for `count` samples from `first` on, at the
    // widths the port delivers (0 where a channel is not delivered).
    std::array<std::vector<std::uint16_t>, 2> codes(std::uint8_t port, std::uint64_t first,
                                                    std::size_t count,
                                                    double sampleRateHz) const;

    // Capture memory of `count` pairs from sample `first` on: per pair the
    // raw word of channel 0, then that of channel 1, least significant byte
    // first.
    void fillPairs(std::uint8_t port, std::uint64_t first, std::size_t count, double sampleRateHz,
                   std::uint8_t *bytes) const;

private:
    // The code of sample n through a quantiser made once per run of samples.
    std::uint16_t analogCode(int channel, std::uint64_t n, double sampleRateHz, unsigned width,
                             const Quantiser &quantiser) const;
};

}  // namespace omra::sim

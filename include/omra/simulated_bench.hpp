/// @file
/// Controls of a simulated bench (the platforms `sim` and `sim:PRESET`), for
/// hosts that demonstrate or check themselves without hardware: the signal the
/// simulated converter sees, and what the simulated synthesizer received.
///
/// Get the bench the exports run on with omra::boundSimulatedBench()
/// (omra/platform.hpp); it is null on real hardware.
#pragma once

#include <cstdint>
#include <vector>

namespace omra {

/// A harmonic of the simulated signal, relative to its fundamental.
struct SimulatedHarmonic {
    unsigned order = 2;  ///< 2 = the second harmonic; above Fs/2 it folds back
    double dbc = -80;    ///< its level below the fundamental, dBc
};

/// What makes the simulated converter less than ideal; the default is ideal.
/// Levels in codes (LSB) of the converter's width.
struct SimulatedConverter {
    std::vector<SimulatedHarmonic> harmonics;  ///< added to the sine; none: a pure one
    double noiseRmsLsb = 0;  ///< white Gaussian noise, RMS
    /// Aperture jitter of the sampling instants, RMS seconds (Gaussian): a
    /// tone of frequency f loses SNR to -20 log10(2 pi f jitter) dBc.
    double jitterRmsS = 0;
    double offsetLsb = 0;    ///< DC offset: every code moved up by this much
    /// A parabolic bow of the transfer: the INL (the sum of the DNL below a
    /// code) reaches this at mid-scale and 0 at both ends.
    double inlBowLsb = 0;
    /// Extra width of each code, repeating every dnlPatternLsb.size() codes
    /// from code 0 (entries of -1 or more; a pattern that does not sum to 0
    /// adds a gain error).
    std::vector<double> dnlPatternLsb;
    /// Codes never delivered: each one's span goes to the code above it (to
    /// the one below for the top code).
    std::vector<unsigned> missingCodes;
    /// Codes in two's complement (the top bit inverted) instead of offset binary.
    bool twosComplement = false;
};

/// The knobs and read-backs of one simulated bench.
class SimulatedBench {
public:
    virtual ~SimulatedBench() = default;

    /// Sets the frequency, in Hz, of the sine both channels of the simulated
    /// converter see.
    virtual void setSignalFrequency(double frequencyHz) = 0;

    /// Sets the peak level of that sine, as a fraction of full scale.
    virtual void setSignalLevel(double level) = 0;

    /// Makes the simulated converter deliver its samples the way the capture
    /// will take them apart (the arguments of omraSetVraxAcquisitionMode), so
    /// that a capture returns the very codes of the signal.
    virtual void setSampleFormat(std::uint8_t deviceType, std::uint8_t lvdsMode,
                                 bool reverseBits) = 0;

    /// Sets the simulated converter's harmonics, noise and static transfer
    /// error, on both channels. Harmonics keep their dBc when the level changes.
    virtual void setConverter(const SimulatedConverter &converter) = 0;

    /// Makes the capture board sample at this rate, as a synthesizer
    /// programmed for it would (programming the synthesizer sets it too).
    virtual void setSampleRate(double sampleRateHz) = 0;

    /// The rate the simulated capture board samples at now, in Hz.
    virtual double sampleRateHz() const = 0;

    /// Every 32-bit word the simulated synthesizer has received, in order.
    virtual std::vector<std::uint32_t> synthesizerWords() const = 0;

    /// The sampling clock the simulated synthesizer gives now, in Hz.
    virtual double synthesizerOutputHz() const = 0;

    /// The simulated synthesizer's VCO frequency now, in Hz.
    virtual double synthesizerVcoHz() const = 0;

    /// The simulated synthesizer's reference frequency, in Hz.
    virtual double synthesizerReferenceHz() const = 0;
};

}  // namespace omra

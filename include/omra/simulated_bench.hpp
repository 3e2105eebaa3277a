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

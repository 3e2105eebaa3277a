// The FPGA's clock-control registers: ClockControl (12) and SynthControl
// (13). Their flag bits are the board's own: SynthControl bit 2 rises when a
// clock change begins (ClockControl bit 1 set) and ClockControl bits 2 and 3
// rise when the change is handed over (ClockControl bit 1 cleared); each
// clears a set delay later, or never when stuck. Writes cannot set or clear
// the flags.
#pragma once

#include <cstdint>

#include "sim/fpga_register_port.hpp"

namespace omra::sim {

class ClockControlModel : public FpgaBehaviour {
public:
    static constexpr std::uint8_t clockControl = 12;
    static constexpr std::uint8_t synthControl = 13;
    static constexpr std::uint8_t synthFlag = 0x04;   // SynthControl bit 2
    static constexpr std::uint8_t clockFlags = 0x0C;  // ClockControl bits 2, 3

    void onWrite(SimBench &bench, FpgaRegisterPort &port, std::uint8_t reg, std::uint32_t value,
                 int bits) override;
    std::optional<std::uint8_t> onRead(SimBench &bench, FpgaRegisterPort &port,
                                       std::uint8_t reg) override;

    // How long each flag stays up once raised, in virtual µs.
    std::uint64_t synthFlagDelayUs = 2000;
    std::uint64_t clockFlagDelayUs = 30000;
    bool synthFlagStuck = false;
    bool clockFlagStuck = false;

    bool synthFlagUp(const SimBench &bench) const;
    bool clockFlagsUp(const SimBench &bench) const;

    int clockChanges = 0;  // rising edges of ClockControl bit 1

private:
    std::uint8_t lastClockControl_ = 0;
    bool synthRaised_ = false, clockRaised_ = false;
    std::uint64_t synthRaisedUs_ = 0, clockRaisedUs_ = 0;
};

}  // namespace omra::sim

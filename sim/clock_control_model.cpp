// The simulated clock-control registers and the delays of their flags.
#include "sim/clock_control_model.hpp"

namespace omra::sim {

void ClockControlModel::onWrite(SimBench &bench, FpgaRegisterPort &port, std::uint8_t reg,
                                std::uint32_t value, int) {
    if (reg != clockControl) return;
    // The old level must be taken before lastClockControl_ is overwritten, since the flags react
    // to edges. Writing 0x02 twice therefore counts one clock change and does not restart the
    // flag's time.
    const bool stepWas = (lastClockControl_ & 0x02) != 0;
    const bool stepNow = (value & 0x02) != 0;
    lastClockControl_ = std::uint8_t(value);
    if (stepNow && !stepWas) {
        ++clockChanges;
        synthRaised_ = true;
        synthRaisedUs_ = bench.nowUs();
    } else if (!stepNow && stepWas) {
        clockRaised_ = true;
        clockRaisedUs_ = bench.nowUs();
    }
    (void)port;
}

bool ClockControlModel::synthFlagUp(const SimBench &bench) const {
    // The flag is worked out at each query, so a changed delay or stuck knob also affects a flag
    // already raised. Raised at 1000 with a delay of 2000, it is up through 2999 and down at 3000.
    return synthRaised_ && (synthFlagStuck || bench.nowUs() < synthRaisedUs_ + synthFlagDelayUs);
}

bool ClockControlModel::clockFlagsUp(const SimBench &bench) const {
    return clockRaised_ && (clockFlagStuck || bench.nowUs() < clockRaisedUs_ + clockFlagDelayUs);
}

std::optional<std::uint8_t> ClockControlModel::onRead(SimBench &bench, FpgaRegisterPort &port,
                                                      std::uint8_t reg) {
    if (reg == clockControl) {
        // The stored flag bits are masked off first: a stored 0x0E reads 0x02 once the flags have
        // dropped.
        std::uint8_t v = std::uint8_t(port.regs[reg] & ~clockFlags);
        return std::uint8_t(v | (clockFlagsUp(bench) ? clockFlags : 0));
    }
    if (reg == synthControl) {
        std::uint8_t v = std::uint8_t(port.regs[reg] & ~synthFlag);
        return std::uint8_t(v | (synthFlagUp(bench) ? synthFlag : 0));
    }
    return std::nullopt;
}

}  // namespace omra::sim

// The sampling-clock synthesizer on the capture board (chip-select line 3)
// and the FPGA register sequence around every change of clock.
#pragma once

#include <cstdint>

#include "capture/capture_port.hpp"
#include "capture/clock_table.hpp"

namespace omra::capture {

// Values the register words are built from. D1 feeds R0, R1, R3; D2 feeds R2, R4.
struct SynthSettings {
    std::uint32_t D1;
    std::uint32_t D2;
    std::uint8_t C34LF;
    std::uint8_t R3LF;
    std::uint8_t R4LF;
    std::uint32_t R;
    std::uint32_t N;
    std::uint8_t M;
    std::uint8_t CPG;
};

SynthSettings synthSettingsOf(const ClockTableRow &row);

// The 32-bit word of register reg (register number in bits 0..3). Returns
// OMRA_ERR_NO_SYNTH_WORD for R10, R12 and numbers above 15. The reset flag
// (bit 31) counts for R0 only.
Status buildSynthWord(std::uint8_t reg, const SynthSettings &settings, bool reset,
                      std::uint32_t *word);

// Sends one register word: 32 control bits, most significant byte first.
Status writeSynthRegister(Devices &d, Word handle, std::uint8_t reg,
                          const SynthSettings &settings, bool reset);

// Registers in the order programSynthesizer sends them, after R0 with reset.
inline constexpr std::uint8_t synthWordOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15};

// SynthControl set-up with the flag in bit 3, then the fifteen words:
// R0 with reset, then synthWordOrder.
Status programSynthesizer(Devices &d, Word handle, const SynthSettings &settings, int flag);

// The whole hardware sequence for one setting (ClockControl and SynthControl
// handshakes, words, waits).
Status applySynthSettings(Devices &d, Word handle, const SynthSettings &settings, int flag);

// Reads the clock table, picks the entry (selector 0..20: the first with this
// rate, else entry 0) and programs it.
Status setSamplingClock(Devices &d, Word handle, std::uint8_t tableSelector, const char *path,
                        std::uint32_t rate, int flag);

// Attempts of either flag wait before it gives up, and the pause of each.
inline constexpr int flagWaitAttempts = 50;
inline constexpr std::uint32_t flagWaitPauseMs = 20;
// Pause after ClockControl announces the change, before the synthesizer is
// programmed, and the width of each control pulse.
inline constexpr std::uint32_t clockStepPauseMs = 100;
inline constexpr std::uint32_t controlPulseMs = 2;
// Highest table selector that looks the rate up.
inline constexpr std::uint8_t lastLookupSelector = 20;

}  // namespace omra::capture

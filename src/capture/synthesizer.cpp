// Programming the sampling-clock synthesizer and the FPGA's clock change.
#include "capture/synthesizer.hpp"

#include "omra/omra.h"

namespace omra::capture {

namespace {

// Bit 17 is set for every d but 1, and half of d goes into bits 8 to 15. For d = 10 that is
// 0x20000 | 5 << 8 = 0x20500; for d = 1 it is 0. The halving drops the lowest bit, so 11 gives the
// same bits as 10.
constexpr std::uint32_t dividerBits(std::uint32_t d) {
    return (d != 1 ? 0x00020000u : 0u) | ((d >> 1) & 0xFF) << 8;
}

constexpr std::uint8_t SynthPulse = 0x01;       // SynthControl bit 0
constexpr std::uint8_t SynthReady = 0x02;       // SynthControl bit 1
constexpr std::uint8_t SynthFlag = 0x04;        // SynthControl bit 2
constexpr std::uint8_t SynthFlagParam = 0x08;   // SynthControl bit 3
constexpr std::uint8_t ClockStep = 0x02;        // ClockControl bit 1
constexpr std::uint8_t ClockFlags = 0x0C;       // ClockControl bits 2, 3

// A read-modify-write: v gets the value read.
Status readRegister(Devices &d, Word handle, std::uint8_t reg, std::uint8_t &v) {
    return fpgaReadRegister(d, handle, reg, &v);
}

// Step 5: wait for SynthControl bit 2 to clear, acknowledging it each time.
Status waitSynthFlag(Devices &d, Word handle) {
    std::uint8_t v = 0;
    if (Status s = readRegister(d, handle, SynthControl, v)) return s;
    int attempts = 0;
    // A flag that is already clear skips the loop and its pauses. Otherwise each round writes bit
    // 2 as 1 with bit 6 cleared, pauses and reads again.
    while (v & SynthFlag) {
        if (Status s = fpgaWriteRegister8(d, handle, SynthControl, (v & 0xBF) | SynthFlag))
            return s;
        d.clock.sleepMs(flagWaitPauseMs);
        // The count is checked after the pause, so rounds 1 to 50 read again and round 51 gives
        // up: about 51 * 20 = 1020 ms of pauses.
        if (++attempts > flagWaitAttempts) return OMRA_ERR_SYNTH_FLAG_TIMEOUT;
        if (Status s = readRegister(d, handle, SynthControl, v)) return s;
    }
    // Built from the last value read: bits 2 and 6 go out as 0 and bit 1 as 1. The pulse that
    // follows in applySynthSettings keeps bit 1.
    return fpgaWriteRegister8(d, handle, SynthControl, (v & 0xBB) | SynthReady);
}

// Steps 6 and 7: bit set, a pulse width, bit cleared.
Status pulse(Devices &d, Word handle, std::uint8_t reg, std::uint8_t keep, std::uint8_t bit) {
    // Both writes derive from this one read. keep must leave out the pulsed bit, or the second
    // write would not clear it. A failure of any access is reported as OMRA_ERR_FAILED, not with
    // its own status.
    std::uint8_t v = 0;
    if (readRegister(d, handle, reg, v)) return OMRA_ERR_FAILED;
    if (fpgaWriteRegister8(d, handle, reg, (v & keep) | bit)) return OMRA_ERR_FAILED;
    d.clock.sleepMs(controlPulseMs);
    if (fpgaWriteRegister8(d, handle, reg, v & keep)) return OMRA_ERR_FAILED;
    return 0;
}

// Step 8: wait for ClockControl bits 2 and 3 to clear; every failure is 103.
Status waitClockFlags(Devices &d, Word handle) {
    std::uint8_t v = 0;
    if (readRegister(d, handle, ClockControl, v)) return OMRA_ERR_CLOCK_FLAG_TIMEOUT;
    int attempts = 0;
    while (v & ClockFlags) {
        // Both flag bits are written as 1 even when only one is still set; the other bits go back
        // as read.
        if (fpgaWriteRegister8(d, handle, ClockControl, v | ClockFlags))
            return OMRA_ERR_CLOCK_FLAG_TIMEOUT;
        d.clock.sleepMs(flagWaitPauseMs);
        if (++attempts > flagWaitAttempts) return OMRA_ERR_CLOCK_FLAG_TIMEOUT;
        if (readRegister(d, handle, ClockControl, v)) return OMRA_ERR_CLOCK_FLAG_TIMEOUT;
    }
    return 0;
}

// Bits outside keep are cleared, then set is OR-ed in without being masked. Unlike pulse, it
// passes on the status of the failing access.
Status modify(Devices &d, Word handle, std::uint8_t reg, std::uint8_t keep, std::uint8_t set) {
    std::uint8_t v = 0;
    if (Status s = readRegister(d, handle, reg, v)) return s;
    return fpgaWriteRegister8(d, handle, reg, std::uint8_t((v & keep) | set));
}

}  // namespace

SynthSettings synthSettingsOf(const ClockTableRow &row) {
    return SynthSettings{row.D1, row.D2, row.C34LF, row.R3LF, row.R4LF,
                         row.R,  row.N,  row.M,     row.CPG};
}

// Fields are masked to their width, so an oversized value loses its high bits instead of spilling
// into its neighbour. For R15, N = 25, M = 1 and CPG = 2 give 0x1900 | 0x04000000 | 0x80000000 |
// 0xF = 0x8400190F. On an unknown register *word stays untouched.
Status buildSynthWord(std::uint8_t reg, const SynthSettings &s, bool reset, std::uint32_t *word) {
    std::uint32_t w;
    switch (reg) {
    case 0: w = 0x00010000u | (reset ? 0x80000000u : 0u) | dividerBits(s.D1); break;
    case 1: w = 0x00010001u | dividerBits(s.D1); break;
    case 2: w = 0x00010002u | dividerBits(s.D2); break;
    case 3: w = 0x00010003u | dividerBits(s.D1); break;
    case 4: w = 0x00010004u | dividerBits(s.D2); break;
    case 5: w = 0x00000105u; break;
    case 6: w = 0x00000106u; break;
    case 7: w = 0x00000107u; break;
    case 8: w = 0x10000908u; break;
    case 9: w = 0xA0022A09u; break;
    case 11: w = 0x0082000Bu; break;
    case 13:
        w = 0x0282800Du | std::uint32_t(s.C34LF & 0xF) << 4 | std::uint32_t(s.R3LF & 7) << 8 |
            std::uint32_t(s.R4LF & 7) << 11;
        break;
    case 14: w = 0x0830000Eu | (s.R & 0xFFF) << 8; break;
    case 15:
        w = 0x0000000Fu | (s.N & 0x3FFFF) << 8 | std::uint32_t(s.M & 0xF) << 26 |
            std::uint32_t(s.CPG & 3) << 30;
        break;
    default: return OMRA_ERR_NO_SYNTH_WORD;
    }
    *word = w;
    return 0;
}

Status writeSynthRegister(Devices &d, Word handle, std::uint8_t reg, const SynthSettings &s,
                          bool reset) {
    std::uint32_t w = 0;
    // The word is built first, so a register number without a word fails before the SPI clock or
    // the chip is touched.
    if (Status st = buildSynthWord(reg, s, reset, &w)) return st;
    if (Status st = setCaptureSpiClock(d, handle, registerClockHz)) return st;
    const std::uint8_t bytes[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16),
                                   std::uint8_t(w >> 8), std::uint8_t(w)};
    return captureWrite(d, handle, synthTarget, bytes, 4, nullptr, 0);
}

Status programSynthesizer(Devices &d, Word handle, const SynthSettings &s, int flag) {
    if (handle == 0) return OMRA_ERR_FAILED;
    // Mask 0xB3 clears bits 2, 3 and 6; any non-zero flag then sets bit 3.
    if (Status st = modify(d, handle, SynthControl, 0xB3, flag ? SynthFlagParam : 0)) return st;
    // R0 goes out twice: here with bit 31 set, then as the first entry of synthWordOrder with it
    // clear, which takes the reset bit back.
    if (Status st = writeSynthRegister(d, handle, 0, s, true)) return st;
    for (std::uint8_t reg : synthWordOrder)
        if (Status st = writeSynthRegister(d, handle, reg, s, false)) return st;
    return 0;
}

// The steps depend on their order, and the first failure returns at once with nothing rolled back.
// If programming fails, for example, ClockControl keeps the bit 1 set here, since only the later
// pulse clears it.
Status applySynthSettings(Devices &d, Word handle, const SynthSettings &s, int flag) {
    if (handle == 0) return OMRA_ERR_FAILED;
    // Bits 0, 2, 3 cleared and bit 1 set: the clock is about to change.
    if (Status st = modify(d, handle, ClockControl, 0xF2, ClockStep)) return st;
    d.clock.sleepMs(clockStepPauseMs);
    if (Status st = programSynthesizer(d, handle, s, flag)) return st;
    if (Status st = waitSynthFlag(d, handle)) return st;
    if (Status st = pulse(d, handle, SynthControl, 0xBA, SynthPulse)) return st;
    if (Status st = pulse(d, handle, ClockControl, 0xF1, ClockStep)) return st;
    if (Status st = waitClockFlags(d, handle)) return st;
    // Bit 1 is written back as read: the pulse has already cleared it.
    return modify(d, handle, ClockControl, 0xF2, 0);
}

Status setSamplingClock(Devices &d, Word handle, std::uint8_t tableSelector, const char *path,
                        std::uint32_t rate, int flag) {
    ClockTable table;
    if (!readClockTable(path, table)) return OMRA_ERR_CLOCK_TABLE_OPEN;
    // Selectors above lastLookupSelector keep this entry and ignore rate: 20 still looks the rate
    // up, 21 does not. The pointer refers into the local table, so the settings are copied out
    // before the table goes away.
    const ClockTableEntry *entry = &table.entries[0];
    if (tableSelector <= lastLookupSelector) {
        entry = findClockTableEntry(table, rate);
        if (!entry) return OMRA_ERR_RATE_NOT_IN_TABLE;
    }
    return applySynthSettings(d, handle, synthSettingsOf(entry->row), flag);
}

}  // namespace omra::capture

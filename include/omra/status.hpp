/// @file
/// The status codes of the library: one table of every code, its constant's
/// name in omra/omra.h and its meaning in one line. omra/omra.h's constants,
/// the omra tool's messages and the README's table all follow it.
///
/// Besides these codes the exports hand back statuses of the SPI engine
/// library and of the USB device library, and the C library's errno of a
/// failed file opening, where an export says so; those number spaces overlap
/// with these codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace omra {

/// A status as the exports and the C++ API return it: 0 on success.
using Status = std::int32_t;

/// One code of the library.
struct StatusCode {
    Status code;               ///< the value returned
    std::string_view name;     ///< its constant in omra/omra.h
    std::string_view meaning;  ///< what it means, in one line
};

/// Every code of the library, in ascending order.
inline constexpr StatusCode statusCodes[] = {
    {-1, "OMRA_ERR_REGLIST",
     "omraReadRegList: a null pointer, a zero converter handle or count, or a register read "
     "failed (that position holds 0xFF)"},
    {0, "OMRA_OK", "success"},
    {1, "OMRA_ERR_FAILED",
     "a bad argument, a zero handle, a file that cannot be opened or created, no memory, a "
     "failed register-list replay, or a failed control pulse of the clock programming"},
    {3, "OMRA_ERR_IDENTITY_OPEN", "identity record: opening the chip's channel by location failed"},
    {4, "OMRA_ERR_USER_MEMORY", "reading the USB chip's user memory failed"},
    {5, "OMRA_ERR_IDENTITY_CLOSE", "identity record: closing the chip's channel after reading failed"},
    {6, "OMRA_ERR_IDENTITY_INVALID", "the user memory holds no valid identity record"},
    {8, "OMRA_ERR_IDENTITY_NO_HANDLE", "identity record: no handle given"},
    {20, "OMRA_ERR_CHANNEL",
     "opening a channel failed (no SPI channel, none at the location, the capture board's two "
     "channels not paired, a FIFO open, time-out or purge step), or closing the FIFO channel "
     "failed"},
    {62, "OMRA_ERR_NO_MEMORY", "no memory for the USB device list or the sample buffers"},
    {100, "OMRA_ERR_NO_SYNTH_WORD", "the synthesizer has no register word for that register number"},
    {102, "OMRA_ERR_SYNTH_FLAG_TIMEOUT",
     "the synthesizer control flag (FPGA register 13 bit 2) never cleared"},
    {103, "OMRA_ERR_CLOCK_FLAG_TIMEOUT",
     "the clock control flags (FPGA register 12 bits 2, 3) never cleared, or a register access "
     "of that wait failed"},
    {110, "OMRA_ERR_FLASH_STATE", "flash programming state out of order, or an empty image file"},
    {111, "OMRA_ERR_FLASH_IMAGE",
     "flash image: no path, cannot be opened, or larger than 16 MiB (nothing is erased)"},
    {112, "OMRA_ERR_FLASH_TIMEOUT",
     "the configuration flash stayed busy past its time-out (400 s erase, 50 ms page)"},
    {120, "OMRA_ERR_BAD_PORT", "Port is greater than 1"},
    {121, "OMRA_ERR_CAPTURE_BUSY", "the capture engine is busy (FPGA register 7 bits 0..3 not zero)"},
    {122, "OMRA_ERR_BAD_PATTERN_SIZE", "PatternSize is 0 or above 4194304"},
    {130, "OMRA_ERR_FIFO_PURGE", "purging the FIFO channel failed"},
    {132, "OMRA_ERR_FIFO_READ", "a FIFO read failed or delivered fewer bytes than asked"},
    {133, "OMRA_ERR_READOUT_TIMEOUT",
     "the read-out-complete bit never rose (100 re-reads 20 ms apart)"},
    {134, "OMRA_ERR_CAPTURE_TIMEOUT", "the capture-complete bit never rose within 60 s"},
    {200, "OMRA_ERR_NO_CAPTURE_BOARD", "no capture board was found (the converter is still reported)"},
    {201, "OMRA_ERR_BOARD_NOT_READY",
     "the capture board was found but is not ready (status bits 0..4 not all set)"},
    {202, "OMRA_ERR_NULL_ARGUMENT", "a null output pointer or a zero handle"},
    {203, "OMRA_ERR_READY_PIN_TIMEOUT",
     "the capture board never raised its ready pin within 5 s (its handles are still handed out)"},
    {211, "OMRA_ERR_RATE_NOT_IN_TABLE", "the sampling rate is not in the clock table file"},
    {212, "OMRA_ERR_NO_DIVIDER", "no divider setting fits the sampling rate"},
    {213, "OMRA_ERR_CLOCK_TABLE_OPEN", "the clock table file cannot be opened"},
    {220, "OMRA_ERR_BAD_MODE", "calibration mode not 0 or 1, or DeviceType greater than 58"},
    {221, "OMRA_ERR_BAD_LVDS_MODE", "LVDSMode above 2 on the LVDS conversion path"},
    {222, "OMRA_ERR_BAD_BIAS_ROW", "calibration row above 11 (row group 3, or row member 4 or more)"},
    {230, "OMRA_ERR_DEVICE_LIBRARY",
     "Windows: FTCSPI.dll or FTD2XX.dll, or the function wanted from it, cannot be loaded from "
     "omra.dll's folder, the program's folder or the system folder"},
    {240, "OMRA_ERR_UNKNOWN_PLATFORM",
     "the platform OMRA_PLATFORM names is not known (nothing was touched)"},
    {241, "OMRA_ERR_CANCELLED",
     "the job was stopped on request: by its progress callback or omra_stop_test (never an export)"},
    {250, "OMRA_ERR_TEST_SETTINGS",
     "a test-settings value has no meaning (omra/measurement.hpp; never an export)"},
    {251, "OMRA_ERR_SAMPLE_FILE",
     "a sample or results file holds a line that is not what its format expects, or no code"},
    {252, "OMRA_ERR_SWEEP_PLAN",
     "a sweep plan, limits file or sweep table line has no meaning (omra/sweep.hpp; never an export)"},
    {260, "OMRA_ERR_ANALYSIS_ARGUMENT",
     "analysis library: a null pointer, no capture, or an option or argument out of range"},
    {261, "OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES",
     "analysis library: too few samples for the transform and its spans"},
    {262, "OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL",
     "analysis library: no fundamental: the largest tone or the given Fin lies in the DC span, or no tone "
     "stands 20 dB above the average noise bin"},
    {263, "OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL",
     "analysis library: a caller's output buffer is shorter than the result"},
    {264, "OMRA_ERR_ANALYSIS_CODE_RANGE",
     "analysis library: a code outside the N-bit range (a histogram's, or one the tool refuses), "
     "or fewer than three codes occurred"},
    {265, "OMRA_ERR_ANALYSIS_NO_MEMORY",
     "analysis library: no memory for the transform or the histogram"},
    {270, "OMRA_ERR_INSTRUMENT",
     "instruments: the connection failed or closed, or the instrument reported an error for a "
     "command (omra/instruments.hpp)"},
    {271, "OMRA_ERR_INSTRUMENT_TIMEOUT", "instruments: no answer within the time-out"},
    {272, "OMRA_ERR_INSTRUMENT_FILE",
     "instruments: an instrument file or address has no meaning, or names a transport this build "
     "lacks"},
    {280, "OMRA_ERR_STORE",
     "run records: the store cannot be opened, read or written (locked, read-only, full, server "
     "gone); nothing of the run was recorded"},
    {281, "OMRA_ERR_STORE_SCHEMA",
     "run records: the store's schema is newer than this build's (nothing was changed)"},
    {282, "OMRA_ERR_NO_RUN", "run records: no such run in the store"},
    {283, "OMRA_ERR_STORE_LOCATION",
     "run records: not a store this build opens (a password in the URL, an unknown scheme, "
     "PostgreSQL or the run records left out of the build)"},
};

/// The entry of a code, or null for a code that is not the library's.
constexpr const StatusCode *findStatusCode(Status code) {
    for (const auto &c : statusCodes)
        if (c.code == code) return &c;
    return nullptr;
}

/// The entry of a constant's name ("OMRA_ERR_FLASH_STATE"), or null.
constexpr const StatusCode *findStatusCode(std::string_view name) {
    for (const auto &c : statusCodes)
        if (c.name == name) return &c;
    return nullptr;
}

/// The one-line meaning of a library code; empty for any other value.
constexpr std::string_view statusMeaning(Status code) {
    // A loop of its own rather than findStatusCode: GCC's UBSan instruments
    // a pointer tested for null, which no constant expression may then hold.
    for (const auto &c : statusCodes)
        if (c.code == code) return c.meaning;
    return {};
}

}  // namespace omra

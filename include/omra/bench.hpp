/// @file
/// The C++ API of the bench: what a C++ host needs beyond the 21 exports of
/// omra/omra.h, built on the same operations the exports run. Every function
/// runs on the platform bound for the process (omra/platform.hpp) and takes
/// the handles omraSearchBoard handed out. Statuses are the codes of
/// omra/status.hpp; the library never prints, long jobs report progress
/// through callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "omra/status.hpp"

namespace omra {

// ---- configuration flash ---------------------------------------------------

/// Bytes of one flash page: programming writes and reports page by page.
inline constexpr std::size_t flashPageBytes = 256;

/// Largest image the configuration flash holds (16 MiB).
inline constexpr std::size_t flashCapacityBytes = std::size_t(1) << 24;

/// The step a flash job is in.
enum class FlashPhase {
    erasing,      ///< erasing the whole chip (done 0 of 1, then 1 of 1)
    programming,  ///< writing pages (done = pages written)
    reading,      ///< reading back (done = pages read)
};

/// Called as a flash job goes on, with its step, the pages done and the pages
/// in all. Return false to cancel: the job stops before its next page with
/// `OMRA_ERR_CANCELLED`, leaving the board ready for the next run (a cancelled
/// programming leaves the flash partly written).
using FlashProgress = std::function<bool(FlashPhase phase, std::size_t done, std::size_t total)>;

/// Loads a flash image file with the export's checks.
/// @return 0; `OMRA_ERR_FLASH_IMAGE` for an empty path, a file that cannot be
///         opened or one above 16 MiB; `OMRA_ERR_FLASH_STATE` for an empty file.
Status loadFlashImage(const std::string &path, std::vector<std::uint8_t> &image);

/// Erases the configuration flash and writes `image` into it page by page,
/// exactly as omraSetVraxFpgaConfigFlashFile does with an image file, calling
/// `progress` after the erase and after each page.
/// @param fpgaHandle the capture board's SPI handle from omraSearchBoard
/// @param image      1 byte to 16 MiB
/// @param progress   may be empty; returns false to cancel
/// @return 0, the export's codes (110, 111 for an empty or too large image,
///         112, an SPI engine status), or `OMRA_ERR_CANCELLED`.
Status programFlash(std::uint32_t fpgaHandle, const std::vector<std::uint8_t> &image,
                    const FlashProgress &progress = {});

/// Reads `count` bytes of the configuration flash from `address` into `out`
/// (resized to `count`), reporting progress page by page; touches no
/// programming state.
/// @return 0, `OMRA_ERR_FAILED` for a zero handle or a range past 16 MiB, an
///         SPI engine status, or `OMRA_ERR_CANCELLED`.
Status readFlash(std::uint32_t fpgaHandle, std::uint32_t address, std::size_t count,
                 std::vector<std::uint8_t> &out, const FlashProgress &progress = {});

// ---- converter ----------------------------------------------------------------

/// What a device-type code says about the converter's samples.
struct SampleFormat {
    bool known = false;       ///< false for 59 (no ADC module) and codes the capture refuses
    unsigned width = 0;       ///< resolution in bits
    unsigned channels = 0;    ///< the converter's channels: 1 or 2
    unsigned outputs = 0;     ///< arrays the capture fills on this port: 1 or 2
    bool lvds = false;        ///< this port takes the LVDS conversion
};

/// The sample format of a device type on a capture port (0 or 1), as
/// omraSetVraxAcquisitionMode converts it.
SampleFormat sampleFormat(std::uint8_t deviceType, std::uint8_t port = 0);

/// The diagnostic trace omraSetVraxAcquisitionMode writes anew at each
/// capture: this file in the working folder, with this first line.
inline constexpr const char *captureTraceFile = "test.txt";
/// The trace's first line (without its newline).
inline constexpr const char *captureTraceFirstLine = "---- omraSetVraxAcquisitionMode ----";

/// Device-type code omraSearchBoard reports when no ADC module was found.
inline constexpr std::uint8_t noConverter = 59;

/// Readable registers of the whole range 0..0x143: the values
/// omraADCReadAllRegisters writes, and the most omraADCRegComparison writes
/// into each bank.
inline constexpr std::size_t readableRegisterCount = 61;

/// The readable register addresses of first..last, in the order
/// omraADCReadAllRegisters and omraADCRegComparison report their values (61
/// for the whole range 0..0x143).
std::vector<std::uint16_t> readableRegisters(std::uint16_t first = 0,
                                             std::uint16_t last = 0x143);

// ---- sampling clock --------------------------------------------------------------

/// The divider setting omraSetVraxDfsZANParameter finds for a rate, and the
/// line it appends to the clock table.
struct ClockTableLine {
    std::uint32_t rate = 0;       ///< the sampling rate, in the table's unit
    std::uint32_t windowLow = 0;  ///< lower end of the window M * D * rate falls into
    std::uint32_t windowHigh = 0; ///< and its upper end
    std::uint32_t R = 0;          ///< reference divider (always 125)
    std::uint32_t N = 0;          ///< feedback divider
    unsigned M = 0;               ///< prescaler, 2..8
    std::uint32_t D = 0;          ///< output divider
    std::string text;             ///< the line, without its newline
};

/// Finds the divider setting of a rate and its clock-table line; nothing is
/// written. `windowSelector` 0 takes the low window, any other the high one.
/// @return 0, or `OMRA_ERR_NO_DIVIDER`.
Status clockTableLine(std::uint32_t rate, std::uint8_t windowSelector, ClockTableLine &line);

/// The fifteen 32-bit words omraSetVraxDfsClock sends the synthesizer for the
/// entry of a clock table file it would pick with these arguments, in the
/// order it sends them (R0 with reset, R0, R1..R9, R11, R13, R14, R15).
/// @return 0, `OMRA_ERR_CLOCK_TABLE_OPEN` or `OMRA_ERR_RATE_NOT_IN_TABLE`.
Status synthesizerWords(const std::string &tablePath, std::uint8_t tableSelector,
                        std::uint32_t rate, std::vector<std::uint32_t> &words);

}  // namespace omra

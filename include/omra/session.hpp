/// @file
/// The one bench session for hosts: a search of the boards, what a job needs
/// of them, the capture (telling a simulated converter its sample format) and
/// closing on every way out; and the host rules every host shares: the
/// limits, what a status means after a given export or step, the converter's
/// description, the analysis options' names and the hex form of numbers.
///
/// A session runs on the platform bound for the process (omra/platform.hpp);
/// its handles serve the exports of omra/omra.h and the functions of
/// omra/bench.hpp. A failure is thrown as SessionError.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "omra/analysis.hpp"
#include "omra/bench.hpp"
#include "omra/limits.hpp"
#include "omra/omra.h"
#include "omra/status.hpp"

namespace omra {

// ---- failures ----------------------------------------------------------------

/// A failed step of a host's job: the status, the export or step that
/// returned it, and what the host was doing (may be empty). what() is the
/// detail, or "<step> returned <status>" without one.
class SessionError : public std::runtime_error {
public:
    /// A failure of `step` with `status`, while doing `detail`.
    SessionError(Status status, std::string step, std::string detail = {});
    /// The status of the failed step: a code of omra/status.hpp, a device
    /// library's status or an errno (see statusMeaning()).
    Status status() const noexcept { return status_; }
    /// The export ("omraSearchBoard", ...) or the step ("planTest", ...).
    const std::string &step() const noexcept { return step_; }
    /// What was being done, for people; may be empty.
    const std::string &detail() const noexcept { return detail_; }
    /// statusMeaning(status(), step()).
    std::string meaning() const;

private:
    Status status_;
    std::string step_;
    std::string detail_;
};

// ---- what a status means --------------------------------------------------------

/// True when a non-zero status of `step` is the C library's errno of a failed
/// file opening: the exports that open files (omraStoreSettingsToFile,
/// omraRestoreSettingsFromFile, omraStoreSPISettingsToFile,
/// omraRestoreSPISettingsFromFile, omraStoreAcquisitionDataToFile,
/// omraStoreResultsToFile), and for codes that are not the library's the
/// steps of the workflow and hosts that open files of their own
/// (readSampleFile, writeSampleFile, readResultsFile, createFolder, and a
/// host's writeFile, keepForeignTrace and plot).
bool statusIsErrno(Status status, std::string_view step);

/// The one-line meaning of `status` as `step` returned it. Codes overlap
/// between the exports, the device libraries and errno, so the step decides
/// the reading.
std::string statusMeaning(Status status, std::string_view step);

// ---- the converter --------------------------------------------------------------

/// What a device-type code says about the converter, for people.
struct ConverterDescription {
    unsigned resolutionBits = 0;  ///< 0: no converter, or a code the capture refuses
    unsigned channels = 0;        ///< 1 or 2; 0 as resolutionBits
    std::string text;             ///< "12-bit, 2 channels", "no ADC module", ...
};

/// The converter a device-type code names.
ConverterDescription describeConverter(std::uint8_t deviceType);

// ---- the analysis options' names ------------------------------------------------

/// "offset" (offset binary) or "twos" (two's complement); none for another.
std::optional<analysis::Encoding> parseEncoding(std::string_view name);

/// The message for an encoding name parseEncoding() refuses.
std::string unknownEncodingText(std::string_view name);

/// The message for a window name analysis::parseWindow() refuses.
std::string unknownWindowText(std::string_view name);

/// "0x1A" style: at least `digits` upper-case hex digits.
std::string hex(std::uint64_t value, int digits = 2);

// ---- the session ------------------------------------------------------------------

/// Which search statuses still hand out a session.
enum class SearchPolicy {
    /// Only a search that found both boards ready (status 0).
    strict,
    /// Also 200 (no capture board), 201 (not ready) and 203 (ready pin
    /// time-out): what was found stays usable, and requireConverter() and
    /// requireCaptureBoard() say what a job misses.
    partial,
};

/// True when a search status hands out a session under `policy`.
bool searchHandsOut(Status status, SearchPolicy policy);

/// The arguments of one capture (those of omraSetVraxAcquisitionMode).
struct CaptureSettings {
    std::uint32_t samples = 0;  ///< sample pairs, 1..maxCaptureSamples
    std::uint8_t port = 0;      ///< 0, or 1 for the LVDS port
    std::uint8_t lvdsMode = 0;  ///< 0..2
    bool reverseBits = false;   ///< reversed bit order (LVDS mode 2)
    /// The device type to convert by; none: the search's.
    std::optional<std::uint8_t> deviceType;
};

/// What one capture delivered.
struct Capture {
    std::uint8_t deviceType = noConverter;  ///< the device type it converted by
    SampleFormat format;                    ///< that type's format on the port
    std::vector<std::uint16_t> ch0;         ///< the codes of the first output
    std::vector<std::uint16_t> ch1;         ///< and of the second (zero when there is one)
};

/// The boards one search found, closed again on every way out.
class Session {
public:
    /// Binds nothing: searches the boards on the bound platform.
    /// @throws SessionError ("omraSearchBoard") for a search status the
    ///         policy refuses, after closing whatever it handed out.
    explicit Session(SearchPolicy policy = SearchPolicy::strict);
    /// Takes over `other`'s boards; `other` closes nothing.
    Session(Session &&other) noexcept;
    /// Closes what this session holds, then takes over `other`'s boards.
    Session &operator=(Session &&other) noexcept;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    /// Closes what is still open, dropping the closing status.
    ~Session();

    /// The search's status: 0, or under the partial policy 200, 201 or 203.
    Status searchStatus() const { return status_; }
    /// The capture board's SPI handle, or 0.
    std::uint32_t fpgaHandle() const { return fpga_; }
    /// The capture board's FIFO handle, or null.
    void *fifoHandle() const { return fifo_; }
    /// The converter's SPI handle, or 0.
    std::uint32_t converterHandle() const { return converter_; }
    /// The converter's device-type code (noConverter when none was found).
    std::uint8_t deviceType() const { return deviceType_; }

    /// The capture board was found (ready or not).
    bool hasCaptureBoard() const { return fifo_ != nullptr; }
    /// An ADC module was found.
    bool hasConverter() const { return converter_ != 0; }
    /// The capture board answered ready (search status 0).
    bool captureBoardReady() const { return status_ == OMRA_OK; }
    /// The boards are still open (neither closed nor moved away).
    bool isOpen() const { return open_; }

    /// @throws SessionError unless an ADC module was found.
    void requireConverter() const;
    /// @throws SessionError unless the capture board was found (and, when
    ///         `ready`, answered ready); the search's status, or 200.
    void requireCaptureBoard(bool ready = true) const;

    /// The device type a capture with these settings converts by.
    std::uint8_t captureDeviceType(const CaptureSettings &settings) const;

    /// Captures into `ch0` and `ch1` (each at least `settings.samples` long),
    /// first telling a simulated converter the format this capture takes
    /// apart, so that it returns the very codes of its signal.
    /// @throws SessionError: the board missing, or the export's status.
    void capture(const CaptureSettings &settings, std::span<std::uint16_t> ch0,
                 std::span<std::uint16_t> ch1);
    /// The same into buffers of its own.
    Capture capture(const CaptureSettings &settings);

    /// Closes the boards now (once; later calls do nothing).
    /// @throws SessionError ("omraCloseBoard") when closing fails.
    void close();

private:
    Status status_ = OMRA_ERR_NO_CAPTURE_BOARD;
    std::uint32_t fpga_ = 0;
    void *fifo_ = nullptr;
    std::uint32_t converter_ = 0;
    std::uint8_t deviceType_ = noConverter;
    bool open_ = false;
};

}  // namespace omra

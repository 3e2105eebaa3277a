// The one bench session for hosts and the host rules they share: search
// policy, what a job needs, capture with the simulated converter's format,
// closing, and what statuses, converters and option names mean.
#include "omra/session.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"

namespace omra {

// ---- failures ----------------------------------------------------------------

SessionError::SessionError(Status status, std::string step, std::string detail)
    : std::runtime_error(detail.empty() ? step + " returned " + std::to_string(status) : detail),
      status_(status),
      step_(std::move(step)),
      detail_(std::move(detail)) {}

std::string SessionError::meaning() const { return statusMeaning(status_, step_); }

// ---- what a status means --------------------------------------------------------

namespace {

bool listed(std::span<const std::string_view> list, std::string_view name) {
    for (std::string_view entry : list)
        if (entry == name) return true;
    return false;
}

// Exports that hand back the C library's errno of a failed file opening.
constexpr std::string_view errnoExports[] = {
    "omraStoreSettingsToFile",        "omraRestoreSettingsFromFile",
    "omraStoreSPISettingsToFile",     "omraRestoreSPISettingsFromFile",
    "omraStoreAcquisitionDataToFile", "omraStoreResultsToFile"};

// Steps of the workflow and the hosts that open files of their own.
constexpr std::string_view errnoSteps[] = {"readSampleFile", "writeSampleFile", "readResultsFile",
                                           "writeFile",     "keepForeignTrace", "createFolder",
                                           "plot"};

}  // namespace

// For the listed exports every non-zero status is an errno, even if the code table has the same
// number. For the host steps a status counts as errno only when it is positive and the table does
// not know it, so a library status passed through such a step keeps its own meaning.
bool statusIsErrno(Status status, std::string_view step) {
    if (status == OMRA_OK) return false;
    if (listed(errnoExports, step)) return true;
    return status > 0 && listed(errnoSteps, step) && findStatusCode(status) == nullptr;
}

std::string statusMeaning(Status status, std::string_view step) {
    // The errno test must come before the table lookup: an export's errno may equal a table code
    // and would otherwise get that code's meaning. Statuses in neither group are put down to a
    // device library, chosen by the step.
    if (statusIsErrno(status, step))
        return std::string("the file cannot be opened: ") + std::strerror(status);
    if (const StatusCode *c = findStatusCode(status)) return std::string(c->meaning);
    if (step == "omraSearchBoard")
        return "a status of the USB device library or the SPI engine, passed on";
    return "a status of the SPI engine library, passed on";
}

// ---- the converter --------------------------------------------------------------

ConverterDescription describeConverter(std::uint8_t deviceType) {
    ConverterDescription d;
    if (deviceType == noConverter) {
        d.text = "no ADC module";
        return d;
    }
    const SampleFormat format = sampleFormat(deviceType);
    if (!format.known) {
        d.text = "unknown converter (the capture refuses this code)";
        return d;
    }
    // The early returns above leave these two fields at their defaults. A width of 16 with 2
    // channels reads "16-bit, 2 channels".
    d.resolutionBits = format.width;
    d.channels = format.channels;
    d.text = std::to_string(d.resolutionBits) + "-bit, " + std::to_string(d.channels) +
             (d.channels == 1 ? " channel" : " channels");
    // The search also gives 32 for identification fields it does not know.
    if (deviceType == 32) d.text += " (or an unrecognised converter)";
    return d;
}

// ---- the analysis options' names ------------------------------------------------

std::optional<analysis::Encoding> parseEncoding(std::string_view name) {
    if (name == "offset") return analysis::Encoding::OffsetBinary;
    if (name == "twos") return analysis::Encoding::TwosComplement;
    return std::nullopt;
}

namespace {

// 'NAME' and what it is not. Appended piece by piece: GCC 12 sees a false
// overlap in "'" + std::string(...) at -O3.
std::string quotedName(std::string_view name, std::string_view isNot) {
    std::string text;
    // The 3 covers the two quotes and the space.
    text.reserve(name.size() + isNot.size() + 3);
    text.append(1, '\'').append(name).append("' ").append(isNot);
    return text;
}

}  // namespace

std::string unknownEncodingText(std::string_view name) {
    return quotedName(name, "is neither offset nor twos");
}

std::string unknownWindowText(std::string_view name) {
    return quotedName(name, "is none of none, hann, blackman-harris-4, blackman-harris-7, flat-top");
}

std::string hex(std::uint64_t value, int digits) {
    char buf[32];
    // digits is a minimum width, not a limit: 0x1A with 4 digits gives 0x001A, while 0x12345 with
    // 4 still prints whole. Sixteen digits and the prefix fit the buffer; a larger width is cut
    // off by snprintf.
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

// ---- the session ------------------------------------------------------------------

bool searchHandsOut(Status status, SearchPolicy policy) {
    if (status == OMRA_OK) return true;
    if (policy == SearchPolicy::strict) return false;
    // Under a policy other than strict these three statuses still yield a session, so its holder
    // must check for the capture board before using it.
    return status == OMRA_ERR_NO_CAPTURE_BOARD || status == OMRA_ERR_BOARD_NOT_READY ||
           status == OMRA_ERR_READY_PIN_TIMEOUT;
}

// The destructor does not run when a constructor throws, so the failing path has to close the
// handles itself. open_ is set only where the session keeps them.
Session::Session(SearchPolicy policy) {
    status_ = omraSearchBoard(&fpga_, &fifo_, &converter_, &deviceType_);
    if (searchHandsOut(status_, policy)) {
        open_ = true;
        return;
    }
    // Channels handed out before the failure are closed again.
    omraCloseBoard(fpga_, fifo_, converter_);
    // These are the statuses a non-strict policy accepts, so partial can be true only under the
    // strict one. It selects a message that says the board was not ready instead of that the
    // search failed.
    const bool partial = status_ == OMRA_ERR_NO_CAPTURE_BOARD ||
                         status_ == OMRA_ERR_BOARD_NOT_READY ||
                         status_ == OMRA_ERR_READY_PIN_TIMEOUT;
    throw SessionError(status_, "omraSearchBoard",
                       partial ? "the capture board was not found ready (search status " +
                                     std::to_string(status_) + ")"
                               : std::string("searching the boards"));
}

// Assignment closes whatever this object holds if open_ is set, so open_ has to start out false
// from its declaration.
Session::Session(Session &&other) noexcept { *this = std::move(other); }

// The boards already held are closed before the other session's handles overwrite them, or they
// would be lost. The source keeps its handle values but has open_ cleared, so only one of the two
// closes them. The self check stops an object from closing the handles it is about to keep.
Session &Session::operator=(Session &&other) noexcept {
    if (this != &other) {
        if (open_) omraCloseBoard(fpga_, fifo_, converter_);
        status_ = other.status_;
        fpga_ = other.fpga_;
        fifo_ = other.fifo_;
        converter_ = other.converter_;
        deviceType_ = other.deviceType_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Session::~Session() {
    // A destructor must not throw, so the closing status is dropped here. Call close() first to
    // learn of a failure.
    if (open_) omraCloseBoard(fpga_, fifo_, converter_);
}

void Session::requireConverter() const {
    if (!hasConverter())
        throw SessionError(status_, "omraSearchBoard",
                           "no ADC module was found (device type 59); this needs it");
}

void Session::requireCaptureBoard(bool ready) const {
    if (!hasCaptureBoard() || (ready && !captureBoardReady()))
        throw SessionError(status_ == OMRA_OK ? OMRA_ERR_NO_CAPTURE_BOARD : status_,
                           "omraSearchBoard", "this needs the capture board");
}

std::uint8_t Session::captureDeviceType(const CaptureSettings &settings) const {
    // A device type in the settings overrides the one the search found.
    return settings.deviceType.value_or(deviceType_);
}

void Session::capture(const CaptureSettings &s, std::span<std::uint16_t> ch0,
                      std::span<std::uint16_t> ch1) {
    requireCaptureBoard();
    // The export receives bare pointers and a count, so the span lengths have to be checked here.
    // Both channels need room for s.samples; longer buffers are accepted.
    if (ch0.size() < s.samples || ch1.size() < s.samples)
        throw SessionError(OMRA_ERR_NULL_ARGUMENT, "omraSetVraxAcquisitionMode",
                           "the buffers are shorter than the samples asked for");
    const std::uint8_t deviceType = captureDeviceType(s);
    // The simulated converter delivers in the format the capture takes apart.
    if (SimulatedBench *sim = boundSimulatedBench())
        sim->setSampleFormat(deviceType, s.lvdsMode, s.reverseBits);
    const Status status =
        omraSetVraxAcquisitionMode(fpga_, fifo_, s.samples, s.reverseBits ? 1 : 0, s.port,
                                   s.lvdsMode, deviceType, ch0.data(), ch1.data());
    if (status != OMRA_OK)
        throw SessionError(status, "omraSetVraxAcquisitionMode",
                           "capturing " + std::to_string(s.samples) + " sample pairs");
}

// Sizes both buffers to the sample count, so the length check in the other overload passes. The
// format is looked up with the same device type and port that capture uses, which keeps it in step
// with the samples. If the capture throws, nothing is returned.
Capture Session::capture(const CaptureSettings &settings) {
    Capture c;
    c.deviceType = captureDeviceType(settings);
    c.format = sampleFormat(c.deviceType, settings.port);
    c.ch0.resize(settings.samples);
    c.ch1.resize(settings.samples);
    capture(settings, c.ch0, c.ch1);
    return c;
}

void Session::close() {
    if (!open_) return;
    // Cleared before the call so that a failed close is not tried again by the destructor or a
    // second close(), which then returns at once.
    open_ = false;
    const Status s = omraCloseBoard(fpga_, fifo_, converter_);
    if (s != OMRA_OK) throw SessionError(s, "omraCloseBoard", "closing the boards");
}

}  // namespace omra

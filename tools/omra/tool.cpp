#include "tool.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "omra/bench.hpp"
#include "omra/platform.hpp"
#include "omra/status.hpp"

namespace omra::tool {

// ---- Json ----------------------------------------------------------------------

Json Json::object() {
    Json j;
    j.value_ = nlohmann::ordered_json::object();
    return j;
}

Json Json::array() {
    Json j;
    j.value_ = nlohmann::ordered_json::array();
    return j;
}

Json &Json::set(std::string key, Json value) {
    if (!value_.is_object()) throw std::logic_error("Json::set on a non-object");
    value_[std::move(key)] = std::move(value.value_);
    return *this;
}

Json &Json::push(Json value) {
    if (!value_.is_array()) throw std::logic_error("Json::push on a non-array");
    value_.push_back(std::move(value.value_));
    return *this;
}

std::string Json::dump() const {
    return value_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json resultJson(bool ok, std::int32_t status) {
    Json j = Json::object();
    j.set("ok", ok);
    j.set("status", status);
    return j;
}

std::string hex(std::uint64_t value, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

// ---- status codes --------------------------------------------------------------

namespace {

bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        auto space = list.find(' ');
        if (list.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return false;
}

// Exports that hand back the C library's errno of a failed file opening.
constexpr std::string_view errnoPassing =
    "omraStoreSettingsToFile omraRestoreSettingsFromFile omraStoreSPISettingsToFile "
    "omraRestoreSPISettingsFromFile omraStoreAcquisitionDataToFile omraStoreResultsToFile";

// Steps of the measurement (omra/measurement.hpp) whose failed openings are errno.
constexpr const char *errnoSteps = "readSampleFile writeSampleFile writeTable readResultsFile keepForeignTrace createFolder plot";

}  // namespace

std::string statusMeaning(std::int32_t code, std::string_view exportName) {
    if (code != OMRA_OK && listed(errnoPassing, exportName))
        return std::string("the file cannot be opened: ") + std::strerror(code);
    // Steps of the measurement that open files of their own.
    if (code > 0 && listed(errnoSteps, exportName) && findStatusCode(code) == nullptr)
        return std::string("the file cannot be opened: ") + std::strerror(code);
    if (const StatusCode *c = findStatusCode(code)) return std::string(c->meaning);
    if (exportName == "omraSearchBoard")
        return "a status of the USB device library or the SPI engine, passed on";
    return "a status of the SPI engine library, passed on";
}

ToolError::ToolError(std::int32_t code, std::string context, std::string detail)
    : std::runtime_error(context + ": status " + std::to_string(code)),
      code(code),
      context(std::move(context)),
      detail(std::move(detail)) {}

// ---- converters ------------------------------------------------------------------

ConverterFormat converterFormatOf(std::uint8_t t) {
    ConverterFormat f;
    if (t == noConverter) {
        f.description = "no ADC module";
        return f;
    }
    const SampleFormat format = sampleFormat(t);
    if (!format.known) {
        f.description = "unknown converter (the capture refuses this code)";
        return f;
    }
    f.resolutionBits = int(format.width);
    f.channels = int(format.channels);
    f.description = std::to_string(f.resolutionBits) + "-bit, " + std::to_string(f.channels) +
                    (f.channels == 1 ? " channel" : " channels");
    // The search also gives 32 for identification fields it does not know.
    if (t == 32) f.description += " (or an unrecognised converter)";
    return f;
}

// ---- BoardSession -------------------------------------------------------------------

BoardSession::BoardSession(BoardSession &&o) noexcept { *this = std::move(o); }

BoardSession &BoardSession::operator=(BoardSession &&o) noexcept {
    if (this != &o) {
        if (open_) omraCloseBoard(fpga_, fifo_, converter_);
        status_ = o.status_;
        fpga_ = o.fpga_;
        fifo_ = o.fifo_;
        converter_ = o.converter_;
        deviceType_ = o.deviceType_;
        open_ = o.open_;
        o.open_ = false;
    }
    return *this;
}

BoardSession::~BoardSession() {
    if (open_) omraCloseBoard(fpga_, fifo_, converter_);
}

void BoardSession::requireConverter() const {
    if (!hasConverter())
        throw ToolError(status_, "omraSearchBoard",
                        "no ADC module was found (device type 59), this command needs it");
}

void BoardSession::requireCaptureBoard(bool mustBeReady) const {
    if (!hasCaptureBoard() || (mustBeReady && status_ != OMRA_OK))
        throw ToolError(status_ == OMRA_OK ? OMRA_ERR_NO_CAPTURE_BOARD : status_,
                        "omraSearchBoard", "this command needs the capture board");
}

void BoardSession::close() {
    if (!open_) return;
    open_ = false;
    std::int32_t s = omraCloseBoard(fpga_, fifo_, converter_);
    if (s != OMRA_OK) throw ToolError(s, "omraCloseBoard", "closing the boards");
}

// ---- Tool ------------------------------------------------------------------------------

namespace {

std::string unknownPlatform(const std::string &name) {
    return "unknown platform '" + name + "' (status " + std::to_string(OMRA_ERR_UNKNOWN_PLATFORM) +
           "); valid names: " + platformNameList();
}

// A name on the command line is checked as it is parsed, whatever the
// command, so that a mistyped one never goes unnoticed.
CLI::Validator platformCheck(std::string prefix) {
    return CLI::Validator(
        [prefix](std::string &value) -> std::string {
            const std::string name =
                prefix.empty() ? value : value.empty() ? prefix : prefix + ":" + value;
            return makePlatform(name) ? std::string() : unknownPlatform(name);
        },
        "NAME");
}

}  // namespace

void Tool::addGlobalOptions(CLI::App &app) {
    app.add_flag("--json", json_, "Print machine-readable JSON");
    platformOption_ = app.add_option("--platform", platform_,
                                     "Platform to run on (default: OMRA_PLATFORM, else native): " +
                                         platformNameList())
                          ->check(platformCheck(""));
    simOption_ = app.add_option("--sim", simPreset_,
                                "Shorthand for --platform sim[:PRESET] (default preset: both)")
                     ->expected(0, 1)
                     ->check(platformCheck("sim"));
    simOption_->excludes(platformOption_);
    // Options of the top level are accepted after the subcommand too.
    app.fallthrough();
}

std::string Tool::platformName() const {
    if (platformOption_ && platformOption_->count() > 0) return platform_;
    if (simOption_ && simOption_->count() > 0)
        return simPreset_.empty() ? std::string("sim") : "sim:" + simPreset_;
    return defaultPlatformName();
}

void Tool::bind() {
    if (bound_) return;
    const std::string name = platformName();
    if (bindPlatform(std::string_view(name)) != OMRA_OK)
        throw std::invalid_argument(unknownPlatform(name));
    bound_ = true;
}

SimulatedBench *Tool::simulatedBench() {
    bind();
    return boundSimulatedBench();
}

BoardSession Tool::openBoards() {
    bind();
    BoardSession s;
    std::int32_t status = omraSearchBoard(&s.fpga_, &s.fifo_, &s.converter_, &s.deviceType_);
    s.status_ = status;
    s.open_ = true;
    switch (status) {
    case OMRA_OK:
    case OMRA_ERR_NO_CAPTURE_BOARD:
    case OMRA_ERR_BOARD_NOT_READY:
    case OMRA_ERR_READY_PIN_TIMEOUT:
        return s;
    default:
        // s closes whatever the search handed out before it failed.
        throw ToolError(status, "omraSearchBoard", "searching the boards");
    }
}

void Tool::check(std::int32_t status, std::string_view exportName, std::string detail) const {
    if (status != OMRA_OK) throw ToolError(status, std::string(exportName), std::move(detail));
}

void Tool::emit(const Json &json, const std::string &text, bool toStandardError) const {
    std::ostream &out = toStandardError ? std::cerr : std::cout;
    if (json_) {
        out << json.dump() << '\n';
    } else {
        out << text;
        if (text.empty() || text.back() != '\n') out << '\n';
    }
    out.flush();
}

void Tool::reportError(const ToolError &e) const {
    std::string meaning = statusMeaning(e.code, e.context);
    if (json_) {
        Json j = resultJson(false, e.code);
        j.set("export", e.context);
        j.set("meaning", meaning);
        if (!e.detail.empty()) j.set("detail", e.detail);
        std::cout << j.dump() << '\n';
        std::cout.flush();
    } else {
        std::cerr << "omra: ";
        if (!e.detail.empty()) std::cerr << e.detail << ": ";
        std::cerr << e.context << " returned " << e.code << ": " << meaning << '\n';
    }
}

std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value > max)
        throw std::invalid_argument(std::string(what) + " '" + std::string(text) +
                                    "' is no number from 0 to " + std::to_string(max));
    return std::uint32_t(value);
}

}  // namespace omra::tool

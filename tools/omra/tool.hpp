// The omra command-line tool: a host of the library's C exports and its C++
// API (include/omra only). Each invocation searches the boards, does its one
// job and closes them again.
//
// A command file defines one addXxxCommands(CLI::App &, Tool &) that adds its
// subcommands; main.cpp calls each in turn. Inside a command callback:
//
//   if (SimulatedBench *sim = tool.simulatedBench()) { ...set up the bench... }
//   BoardSession boards = tool.openBoards();
//   boards.requireConverter();
//   tool.check(omraSomething(boards.converterHandle(), ...), "omraSomething");
//   tool.emit(json, text);
//   boards.close();
//
// A failure is thrown as ToolError; main prints its status code with a
// one-line meaning (as JSON with --json) and exits non-zero.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "omra/omra.h"
#include "omra/simulated_bench.hpp"

namespace CLI {
class App;
class Option;
}

namespace omra::tool {

// ---- JSON output -----------------------------------------------------------

// An ordered JSON value (nlohmann's ordered_json underneath), with the few
// operations the commands use.
class Json {
public:
    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool b) : value_(b) {}
    Json(int v) : value_(v) {}
    Json(long v) : value_(v) {}
    Json(long long v) : value_(v) {}
    Json(unsigned v) : value_(v) {}
    Json(unsigned long v) : value_(v) {}
    Json(unsigned long long v) : value_(v) {}
    Json(double v) : value_(v) {}
    Json(const char *s) : value_(s) {}
    Json(std::string s) : value_(std::move(s)) {}
    Json(std::string_view s) : value_(std::string(s)) {}

    static Json object();
    static Json array();

    // Adds a member to an object (keeps the order given; a key set again
    // keeps its place).
    Json &set(std::string key, Json value);
    // Appends to an array.
    Json &push(Json value);

    // Compact text; NaN and infinities print as null, bytes that are not
    // UTF-8 as U+FFFD.
    std::string dump() const;

private:
    nlohmann::ordered_json value_;
};

// The head of every command's JSON result, {"ok":..,"status":..}; the
// command adds its own members after it.
Json resultJson(bool ok = true, std::int32_t status = 0);

// "0x1A" style, at least `digits` hex digits.
std::string hex(std::uint64_t value, int digits = 2);

// ---- status codes ------------------------------------------------------------

// One-line meaning of a status returned by the export `exportName` (for
// example "omraSearchBoard"). Codes overlap between exports and with the
// device libraries' statuses and errno, so the export decides the reading.
std::string statusMeaning(std::int32_t code, std::string_view exportName);

// A failed step: the export (or tool step) that failed and its status.
class ToolError : public std::runtime_error {
public:
    ToolError(std::int32_t code, std::string context, std::string detail = {});
    std::int32_t code;
    std::string context;  // export name, or a step of the tool
    std::string detail;   // what the tool was doing, may be empty
};

// ---- converters ------------------------------------------------------------

// What the sample format of a device-type code says about the converter.
struct ConverterFormat {
    int resolutionBits = 0;  // 0: no converter or a code the capture refuses
    int channels = 0;
    std::string description;
};
ConverterFormat converterFormatOf(std::uint8_t deviceType);

// ---- the boards of one invocation --------------------------------------------

// The handles one omraSearchBoard handed out. Closes them with omraCloseBoard
// when it goes out of scope (close() to see the closing status).
class BoardSession {
public:
    BoardSession() = default;
    BoardSession(BoardSession &&other) noexcept;
    BoardSession &operator=(BoardSession &&other) noexcept;
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;
    ~BoardSession();

    std::int32_t searchStatus() const { return status_; }
    std::uint32_t fpgaHandle() const { return fpga_; }
    void *fifoHandle() const { return fifo_; }
    std::uint32_t converterHandle() const { return converter_; }
    std::uint8_t deviceType() const { return deviceType_; }

    bool hasCaptureBoard() const { return fifo_ != nullptr; }
    bool hasConverter() const { return converter_ != 0; }
    // The capture board answered ready (search status 0).
    bool captureBoardReady() const { return status_ == OMRA_OK; }

    // Throw ToolError unless the board was found (and, if asked, is ready).
    void requireConverter() const;
    void requireCaptureBoard(bool mustBeReady = true) const;

    // Closes the handles now; throws ToolError when closing fails.
    void close();

private:
    friend class Tool;
    std::int32_t status_ = OMRA_ERR_NO_CAPTURE_BOARD;
    std::uint32_t fpga_ = 0;
    void *fifo_ = nullptr;
    std::uint32_t converter_ = 0;
    std::uint8_t deviceType_ = OMRA_NO_CONVERTER;
    bool open_ = false;
};

// ---- the tool's context --------------------------------------------------------

class Tool {
public:
    // Adds --json, --platform NAME and --sim[=PRESET] to the top-level app.
    void addGlobalOptions(CLI::App &app);

    bool json() const { return json_; }

    // The platform of this invocation: --platform, --sim (sim or sim:PRESET),
    // else OMRA_PLATFORM, else native.
    std::string platformName() const;

    // Binds the platform named on first use; an unknown name throws
    // std::invalid_argument listing the valid ones (a usage error).
    void bind();

    // The simulated bench's controls, or null on hardware. Binds first, so
    // commands may set the bench up before the search.
    SimulatedBench *simulatedBench();

    // Runs omraSearchBoard. Statuses 0, 200, 201 and 203 hand out what was
    // found; any other throws ToolError (after closing what was handed out).
    BoardSession openBoards();

    // Throws ToolError(status, exportName, detail) unless status is 0.
    void check(std::int32_t status, std::string_view exportName, std::string detail = {}) const;

    // Prints `json` with --json, else `text` (a newline is added if missing),
    // to standard error when standard output carries the command's data.
    void emit(const Json &json, const std::string &text, bool toStandardError = false) const;
    // Prints a failure in the chosen form to the right stream.
    void reportError(const ToolError &error) const;

    // Exit status of the invocation, for a command that reports a failure
    // itself (its output already carries the status) rather than throwing.
    void setExitStatus(int status) { exitStatus_ = status; }
    int exitStatus() const { return exitStatus_; }

private:
    bool json_ = false;
    CLI::Option *simOption_ = nullptr;
    CLI::Option *platformOption_ = nullptr;
    std::string simPreset_;
    std::string platform_;
    bool bound_ = false;
    int exitStatus_ = 0;
};

// Parses a number: 0x.. hexadecimal, else decimal; throws std::invalid_argument
// naming `what` when it is no number or above `max`.
std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what);

// ---- command files ---------------------------------------------------------------
// One line per command file; main.cpp calls them in this order.

void addListCommands(CLI::App &app, Tool &tool);     // list
void addSearchCommands(CLI::App &app, Tool &tool);   // search
void addRegsCommands(CLI::App &app, Tool &tool);     // regs read-all|read|write|compare
void addCaptureCommands(CLI::App &app, Tool &tool);  // capture, info, close
void addCalibrateCommands(CLI::App &app, Tool &tool);  // calibrate
void addRegFileCommands(CLI::App &app, Tool &tool);   // regs save|load
void addSettingsCommands(CLI::App &app, Tool &tool);  // settings show
void addClockCommands(CLI::App &app, Tool &tool);     // clock add|set
void addFlashCommands(CLI::App &app, Tool &tool);     // flash
void addMeasureCommands(CLI::App &app, Tool &tool);   // analyze, linearity, coherent, test
void addServeCommands(CLI::App &app, Tool &tool);     // serve
void addResultsCommands(CLI::App &app, Tool &tool);   // results
// Later command files extend `regs` through app.get_subcommand("regs").

// omra --version (cmd_version.cpp).
void printVersion(const Tool &tool);

}  // namespace omra::tool

// The omra command-line tool: a host of the library's C exports and its C++
// API (include/omra only). Each invocation searches the boards, does its one
// job and closes them again.
//
// A command file defines one addXxxCommands(CLI::App &, Tool &) that adds its
// subcommands; main.cpp calls each in turn. Inside a command callback:
//
//   if (SimulatedBench *sim = tool.simulatedBench()) { ...set up the bench... }
//   Session boards = tool.openBoards();
//   boards.requireConverter();
//   tool.check(omraSomething(boards.converterHandle(), ...), "omraSomething");
//   boards.close();
//   tool.emit(report::something(...), text);   // the shape the page answers with too
//
// Jobs the page runs too are in operations.hpp, their JSON in report.hpp. A
// failure is thrown as SessionError (ToolError); main prints its status code
// with a one-line meaning (as JSON with --json) and exits non-zero.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "omra/omra.h"
#include "omra/session.hpp"
#include "omra/simulated_bench.hpp"
#include "report.hpp"

namespace CLI {
class App;
class Option;
}

namespace omra::tool {

// A failed step: the export (or tool step) that failed, its status and what
// the tool was doing; the session's error, so that the tool, the page and the
// workflow report failures alike.
using ToolError = SessionError;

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

    // Binds, then searches with the partial policy: a command asks for what
    // it needs with requireConverter() / requireCaptureBoard().
    Session openBoards();

    // Throws ToolError(status, exportName, detail) unless status is 0.
    void check(std::int32_t status, std::string_view exportName, std::string detail = {}) const;

    // Prints `value` with --json, else `text` (a newline is added if
    // missing), to standard error when standard output carries the
    // command's data.
    void emit(const report::json &value, const std::string &text, bool toStandardError = false) const;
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
void addSweepCommands(CLI::App &app, Tool &tool);     // sweep
void addResultsCommands(CLI::App &app, Tool &tool);   // results
void addRunsCommands(CLI::App &app, Tool &tool);      // runs list|show|compare|export|plot
// Later command files extend `regs` through app.get_subcommand("regs").

// omra --version (cmd_version.cpp).
void printVersion(const Tool &tool);

}  // namespace omra::tool

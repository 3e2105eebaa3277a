// omra search: what the board search finds.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <sstream>

#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// Opens the boards, reports the capture board, the ADC module, the device type and the search
// status, and sets the exit status. The same session supplies the text and the JSON, and a handle
// of zero is shown as "none".
std::string handleText(std::uintptr_t value) { return value ? hex(value, 8) : "none"; }

void runSearch(Tool &tool) {
    Session boards = tool.openBoards();
    const std::int32_t status = boards.searchStatus();
    const std::string meaning = statusMeaning(status, "omraSearchBoard");
    const ConverterDescription format = describeConverter(boards.deviceType());
    const auto fifo = reinterpret_cast<std::uintptr_t>(boards.fifoHandle());

    std::ostringstream text;
    text << "capture board:  ";
    if (!boards.hasCaptureBoard())
        text << "not found\n";
    else
        text << (boards.captureBoardReady() ? "ready" : "found, not ready") << " (FPGA handle "
             << handleText(boards.fpgaHandle()) << ", FIFO handle " << handleText(fifo) << ")\n";
    text << "ADC module:     ";
    if (boards.hasConverter())
        text << "found (converter handle " << handleText(boards.converterHandle()) << ")\n";
    else
        text << "not found\n";
    text << "device type:    " << int(boards.deviceType()) << " (" << format.text << ")\n";
    text << "search status:  " << status << " (" << meaning << ")\n";

    // Built before the close below because the report reads from the open session.
    const report::json json = report::search(boards);
    boards.close();
    tool.emit(json, text.str());
    // A failed search still prints everything found; only the exit status tells a script about it.
    if (status != OMRA_OK) tool.setExitStatus(1);
}

}  // namespace

void addSearchCommands(CLI::App &app, Tool &tool) {
    auto *search = app.add_subcommand(
        "search", "Find the capture board and the ADC module and name the converter");
    search->callback([&tool] { runSearch(tool); });
}

}  // namespace omra::tool

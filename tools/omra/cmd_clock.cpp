// omra clock add | set: clock table entries and the sampling clock.
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "operations.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// CLI11 fills these fields while parsing and runAdd reads them afterwards. The window stays "low"
// unless --window is given.
struct AddOptions {
    std::uint32_t rate = 0;
    std::string table;
    std::string window = "low";
};

struct SetOptions {
    std::uint32_t rate = 0;
    std::string table;
    unsigned selector = 0;
    bool flag = false;
};

void runAdd(Tool &tool, const AddOptions &o) {
    // Whatever is not "high" becomes selector 0; the IsMember check on --window is what keeps a
    // misspelt name from passing as "low".
    const std::uint8_t selector = o.window == "high" ? 1 : 0;
    const ClockTableLine line = operations::addClockRate(o.rate, selector, o.table);
    std::ostringstream text;
    text << "appended to " << o.table << ": " << line.text << "\n";
    // The product is printed beside the window's bounds so the choice can be checked by hand: with
    // M * D = 120, a rate of 1000 gives 120000, inside the low window 118500..129600.
    text << "M * D * rate = " << line.M * line.D * o.rate << " (window " << line.windowLow
         << ".." << line.windowHigh << ")\n";
    tool.emit(report::clockAdded(o.rate, line, o.table), text.str());
}

void runSet(Tool &tool, const SetOptions &o) {
    Session boards = tool.openBoards();
    // The selector fits a byte because the option's range check stops at 255; without it the cast
    // would drop the high bits.
    const operations::ClockProgramming p =
        operations::programClock(boards, std::uint8_t(o.selector), o.table, o.rate, o.flag);
    boards.close();

    std::ostringstream text;
    // The default of six significant digits would print a floating-point 122880000 as 1.2288e+08.
    text.precision(12);
    text << "programmed the sampling clock for " << o.rate << " from " << o.table
         << " (selector " << o.selector << ", flag " << (o.flag ? 1 : 0) << ")\n";
    text << (p.simulated ? "words received by the synthesizer:\n" : "words sent:\n");
    // The low four bits of a word select its register, so 0x1234ABC5 is listed under R5.
    for (std::uint32_t w : p.words) text << "  R" << (w & 0xF) << "\t" << hex(w, 8) << "\n";
    if (p.simulated)
        text << "synthesizer output: " << p.outputHz << " Hz (VCO " << p.vcoHz
             << " Hz, reference " << p.referenceHz << " Hz)\n";
    tool.emit(report::clockProgrammed(o.rate, o.selector, o.flag, p), text.str());
}

}  // namespace

void addClockCommands(CLI::App &app, Tool &tool) {
    auto *clock = app.add_subcommand("clock", "Clock table entries and the sampling clock");
    clock->require_subcommand(1);

    // CLI11 keeps pointers to these fields and runs the callback after this function has returned,
    // so the callback's copy of the shared pointer keeps them alive.
    auto a = std::make_shared<AddOptions>();
    auto *add = clock->add_subcommand(
        "add", "Find divider settings for a sampling rate and append them to a clock table");
    add->add_option("rate", a->rate, "Sampling rate, in the table's unit")->required();
    add->add_option("--table", a->table, "Clock table file (created if missing)")->required();
    add->add_option("--window", a->window, "Frequency window: low (118500..129600) or high "
                                           "(147000..157000)")
        ->check(CLI::IsMember({"low", "high"}));
    add->callback([&tool, a] { runAdd(tool, *a); });

    auto s = std::make_shared<SetOptions>();
    auto *set = clock->add_subcommand(
        "set", "Program the sampling-clock synthesizer from an entry of a clock table");
    set->add_option("rate", s->rate, "Sampling rate to look up in the table")->required();
    set->add_option("--table", s->table, "Clock table file")->required();
    set->add_option("--selector", s->selector,
                    "Table selector: 0..20 look the rate up, 21..255 take the first entry")
        ->check(CLI::Range(0u, 255u));
    set->add_flag("--flag", s->flag, "Set bit 3 of the FPGA's synthesizer control register");
    set->callback([&tool, s] { runSet(tool, *s); });
}

}  // namespace omra::tool

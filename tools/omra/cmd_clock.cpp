// omra clock add | set: clock table entries and the sampling clock.
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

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
    const std::uint8_t selector = o.window == "high" ? 1 : 0;
    tool.check(omraSetVraxDfsZANParameter(o.rate, selector, o.table.c_str()),
               "omraSetVraxDfsZANParameter");
    // The search is pure arithmetic: run again, it names what was appended.
    ClockTableLine line;
    tool.check(clockTableLine(o.rate, selector, line), "omraSetVraxDfsZANParameter");

    Json json = resultJson();
    json.set("rate", o.rate);
    json.set("window", Json::array().push(line.windowLow).push(line.windowHigh));
    json.set("R", line.R);
    json.set("N", line.N);
    json.set("M", line.M);
    json.set("D", line.D);
    json.set("table", o.table);
    json.set("line", line.text);
    std::ostringstream text;
    text << "appended to " << o.table << ": " << line.text << "\n";
    text << "M * D * rate = " << line.M * line.D * o.rate << " (window " << line.windowLow
         << ".." << line.windowHigh << ")\n";
    tool.emit(json, text.str());
}

void runSet(Tool &tool, const SetOptions &o) {
    SimulatedBench *synth = tool.simulatedBench();
    Session boards = tool.openBoards();
    boards.requireCaptureBoard();
    const std::size_t before = synth ? synth->synthesizerWords().size() : 0;
    tool.check(omraSetVraxDfsClock(boards.fpgaHandle(), std::uint8_t(o.selector), o.table.c_str(),
                                   o.rate, o.flag ? 1 : 0),
               "omraSetVraxDfsClock");
    boards.close();

    // On the simulated bench the words are the ones the synthesizer
    // received; on hardware, the ones the chosen entry gives.
    std::vector<std::uint32_t> words;
    if (synth) {
        const std::vector<std::uint32_t> received = synth->synthesizerWords();
        words.assign(received.begin() + std::ptrdiff_t(before), received.end());
    } else {
        // The export has just read the same table, so this gives its words.
        tool.check(synthesizerWords(o.table, std::uint8_t(o.selector), o.rate, words),
                   "omraSetVraxDfsClock");
    }

    Json jwords = Json::array();
    std::ostringstream text;
    text.precision(12);
    text << "programmed the sampling clock for " << o.rate << " from " << o.table
         << " (selector " << o.selector << ", flag " << (o.flag ? 1 : 0) << ")\n";
    text << (synth ? "words received by the synthesizer:\n" : "words sent:\n");
    for (std::uint32_t w : words) {
        jwords.push(Json::object().set("register", unsigned(w & 0xF)).set("word", hex(w, 8)));
        text << "  R" << (w & 0xF) << "\t" << hex(w, 8) << "\n";
    }
    Json json = resultJson();
    json.set("rate", o.rate);
    json.set("selector", o.selector);
    json.set("flag", o.flag);
    json.set("words", std::move(jwords));
    if (synth) {
        json.set("output_hz", synth->synthesizerOutputHz());
        json.set("vco_hz", synth->synthesizerVcoHz());
        json.set("reference_hz", synth->synthesizerReferenceHz());
        text << "synthesizer output: " << synth->synthesizerOutputHz() << " Hz (VCO "
             << synth->synthesizerVcoHz() << " Hz, reference " << synth->synthesizerReferenceHz()
             << " Hz)\n";
    }
    tool.emit(json, text.str());
}

}  // namespace

void addClockCommands(CLI::App &app, Tool &tool) {
    auto *clock = app.add_subcommand("clock", "Clock table entries and the sampling clock");
    clock->require_subcommand(1);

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

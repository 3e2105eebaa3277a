// omra clock add | set: clock table entries and the sampling clock.
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/clock_table.hpp"
#include "capture/divider_search.hpp"
#include "capture/synthesizer.hpp"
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
    capture::DividerSetting s{};
    capture::searchDividers(o.rate, selector, &s);
    const std::string line = capture::clockTableLine(o.rate, s);
    const auto window = capture::frequencyWindow(selector);

    Json json = Json::object();
    json.set("ok", true);
    json.set("status", 0);
    json.set("rate", o.rate);
    json.set("window", Json::array().push(window.low).push(window.high));
    json.set("R", capture::fixedR);
    json.set("N", s.N);
    json.set("M", unsigned(s.M));
    json.set("D", s.D);
    json.set("table", o.table);
    json.set("line", line.substr(0, line.size() - 1));
    std::ostringstream text;
    text << "appended to " << o.table << ": " << line;
    text << "M * D * rate = " << unsigned(s.M) * s.D * o.rate << " (window " << window.low << ".."
         << window.high << ")\n";
    tool.emit(json, text.str());
}

// The words a setting gives, in the order the programming sends them.
std::vector<std::uint32_t> wordsOf(const capture::SynthSettings &settings) {
    std::vector<std::uint32_t> words;
    std::uint32_t w = 0;
    capture::buildSynthWord(0, settings, true, &w);
    words.push_back(w);
    for (std::uint8_t reg : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15}) {
        capture::buildSynthWord(reg, settings, false, &w);
        words.push_back(w);
    }
    return words;
}

void runSet(Tool &tool, const SetOptions &o) {
    sim::SynthesizerModel *synth = nullptr;
    if (sim::BenchParts *parts = tool.simParts()) synth = parts->synth.get();
    BoardSession boards = tool.openBoards();
    boards.requireCaptureBoard();
    const std::size_t before = synth ? synth->words.size() : 0;
    tool.check(omraSetVraxDfsClock(boards.fpgaHandle(), std::uint8_t(o.selector), o.table.c_str(),
                                   o.rate, o.flag ? 1 : 0),
               "omraSetVraxDfsClock");
    boards.close();

    // On the simulated bench the words are the ones the synthesizer
    // received; on hardware, the ones the chosen entry gives.
    std::vector<std::uint32_t> words;
    if (synth) {
        for (std::size_t i = before; i < synth->words.size(); ++i)
            words.push_back(synth->words[i].word);
    } else {
        capture::ClockTable table;
        capture::readClockTable(o.table.c_str(), table);
        const capture::ClockTableEntry *entry = &table.entries[0];
        if (o.selector <= capture::lastLookupSelector)
            entry = capture::findClockTableEntry(table, o.rate);
        if (entry) words = wordsOf(capture::synthSettingsOf(entry->row));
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
    Json json = Json::object();
    json.set("ok", true);
    json.set("status", 0);
    json.set("rate", o.rate);
    json.set("selector", o.selector);
    json.set("flag", o.flag);
    json.set("words", std::move(jwords));
    if (synth) {
        json.set("output_hz", synth->outputHz());
        json.set("vco_hz", synth->vcoHz());
        json.set("reference_hz", synth->referenceHz);
        text << "synthesizer output: " << synth->outputHz() << " Hz (VCO " << synth->vcoHz()
             << " Hz, reference " << synth->referenceHz << " Hz)\n";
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

// Instrument files: the SCPI commands of one generator family, key = command.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "omra/instruments.hpp"
#include "omra/omra.h"

namespace omra::instruments {

namespace {

// Turns an instrument file into the set of command patterns that SignalGenerator sends, and
// converts levels between dBm and volts peak to peak. A file is read whole, split into lines and
// checked key by key; the first bad line throws an InstrumentError with its source and number.
// Trimming serves lines, keys and values alike, and also removes the carriage return that getline
// leaves from Windows line ends.
std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

[[noreturn]] void badLine(const std::string &source, int line, const std::string &why) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "instrument file", "",
                          source + " line " + std::to_string(line) + ": " + why);
}

}  // namespace

InstrumentCommands genericCommands() { return {}; }

InstrumentCommands parseInstrumentFile(const std::string &text, const std::string &source) {
    // Starts from the same defaults as genericCommands, so a file needs to name only the commands
    // that differ.
    InstrumentCommands c;
    // The member pointer lets one loop fill any field. `mayBeEmpty` marks commands SignalGenerator
    // can do without: an empty `clear` is skipped, and an empty level command is replaced by the
    // other one after conversion.
    struct Key {
        const char *name;
        std::string InstrumentCommands::*field;
        bool mayBeEmpty;
        bool takesValue;
    };
    const Key keys[] = {
        {"name", &InstrumentCommands::name, false, false},
        {"identify", &InstrumentCommands::identify, false, false},
        {"clear", &InstrumentCommands::clear, true, false},
        {"complete", &InstrumentCommands::complete, false, false},
        {"error", &InstrumentCommands::error, false, false},
        {"frequency", &InstrumentCommands::frequency, false, true},
        {"level_dbm", &InstrumentCommands::levelDbm, true, true},
        {"level_vpp", &InstrumentCommands::levelVpp, true, true},
        {"output_on", &InstrumentCommands::outputOn, false, false},
        {"output_off", &InstrumentCommands::outputOff, false, false},
    };
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // Everything from the first '#' is dropped before the split, so a command cannot contain
        // that character.
        const std::string line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        // Only the first '=' separates, so a command may contain others.
        const auto equals = line.find('=');
        if (equals == std::string::npos) badLine(source, number, "'" + line + "' is not key = command");
        const std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
        const Key *found = nullptr;
        for (const Key &k : keys)
            if (key == k.name) found = &k;
        if (!found)
            badLine(source, number, "unknown key '" + key +
                                        "' (name, identify, clear, complete, error, frequency, level_dbm, "
                                        "level_vpp, output_on, output_off)");
        if (value.empty() && !found->mayBeEmpty) badLine(source, number, key + " needs a command");
        // Without the placeholder the command would be sent with no number in it.
        if (found->takesValue && !value.empty() && value.find("{value}") == std::string::npos)
            badLine(source, number, key + " '" + value + "' has no {value}");
        // A key given twice keeps its last value.
        c.*(found->field) = value;
    }
    // Checked only at the end, since either level may be emptied on any line. One must remain,
    // because each is the fallback for the other; the line number given is that of the last line.
    if (c.levelDbm.empty() && c.levelVpp.empty())
        badLine(source, number, "level_dbm and level_vpp are both empty: no way to set the level");
    return c;
}

InstrumentCommands readInstrumentFile(const std::string &path) {
    // These two names never reach the file system; a real file called generic needs a path such as
    // ./generic.
    if (path.empty() || path == "generic") return genericCommands();
    std::ifstream in(path);
    if (!in)
        throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "instrument file", "",
                              "cannot open the instrument file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parseInstrumentFile(text.str(), path);
}

// A sine of P dBm into 50 ohm: Vrms = sqrt(P * 50), Vpp = 2 sqrt(2) Vrms.
double dbmToVpp(double dbm) { return 2.0 * std::sqrt(2.0) * std::sqrt(std::pow(10.0, dbm / 10.0) * 1e-3 * 50.0); }
// The inverse of dbmToVpp, also for 50 ohm: 0.632 Vpp is 0.2236 Vrms, which is 1 mW or 0 dBm.
// `vpp` must be above zero for a finite result.
double vppToDbm(double vpp) {
    const double vrms = vpp / (2.0 * std::sqrt(2.0));
    return 10.0 * std::log10(vrms * vrms / 50.0 / 1e-3);
}

}  // namespace omra::instruments

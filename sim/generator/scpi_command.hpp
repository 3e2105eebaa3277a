// One SCPI command line read the way an instrument reads it: its header in
// short form without optional nodes, whether it is a query, its argument.
#pragma once

#include <optional>
#include <string>

namespace omra::sim {

struct ScpiCommand {
    std::string header;    // "FREQ", "POW", "*IDN", "SYST:ERR"
    bool query = false;    // ended in '?'
    std::string argument;  // the text after the header, trimmed
};

ScpiCommand parseScpi(const std::string &line);

// A number with an optional unit suffix (" 10 MHZ", "-3.5DBM"): the value
// scaled to the base unit (Hz, dBm, Vpp) and the unit's kind, or nothing.
struct ScpiValue {
    double value = 0;
    std::string unit;  // "HZ", "DBM", "VPP" or "" for none
};
std::optional<ScpiValue> parseScpiValue(const std::string &argument);

}  // namespace omra::sim

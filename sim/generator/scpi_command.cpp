// SCPI headers and values as instruments read them.
#include "scpi_command.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace omra::sim {

namespace {

// Reduces the spellings of a SCPI command to one short upper-case header, and a number with its
// unit to a value in a base unit, so that callers can compare plain strings. parseScpi() splits
// off the argument and the question mark, shortens each node and drops the optional ones;
// parseScpiValue() then reads the argument it left. Neither keeps state or throws on bad input: a
// blank line gives an empty header, an unreadable value gives nothing.
std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

// The short form of a mnemonic: its first four letters, three when the
// fourth is a vowel; a trailing number (SOURCE1) is dropped.
std::string shortForm(std::string m) {
    while (!m.empty() && std::isdigit(static_cast<unsigned char>(m.back()))) m.pop_back();
    // Names of up to four letters stay as they are, which also keeps m[3] within range below.
    // FREQUENCY becomes FREQ, POWER becomes POW.
    if (m.size() <= 4) return m;
    return vowel(m[3]) ? m.substr(0, 3) : m.substr(0, 4);
}

}  // namespace

ScpiCommand parseScpi(const std::string &line) {
    ScpiCommand c;
    std::string text = line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return c;
    text = text.substr(start);
    const auto space = text.find_first_of(" \t");
    std::string header = upper(text.substr(0, space));
    if (space != std::string::npos) {
        // The argument keeps its case; only the header is made upper case.
        c.argument = text.substr(space);
        const auto a = c.argument.find_first_not_of(" \t");
        c.argument = a == std::string::npos ? "" : c.argument.substr(a);
    }
    if (!header.empty() && header.back() == '?') {
        c.query = true;
        header.pop_back();
    }
    if (!header.empty() && header.front() == ':') header.erase(0, 1);
    // Common commands such as *IDN have no nodes, so they skip the shortening.
    if (!header.empty() && header.front() == '*') {
        c.header = header;
        return c;
    }
    std::vector<std::string> nodes;
    std::size_t from = 0;
    // The <= lets an empty header through once, giving one empty node rather than none.
    while (from <= header.size()) {
        const auto colon = header.find(':', from);
        nodes.push_back(shortForm(header.substr(from, colon - from)));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // Optional nodes: the source in front, the default leaves behind.
    if (!nodes.empty() && nodes.front() == "SOUR") nodes.erase(nodes.begin());
    static const std::string_view optional[] = {"CW", "FIX", "LEV", "IMM", "AMPL", "STAT", "NEXT"};
    // The last node is never dropped, so a lone STAT stays a header. SOURCE1:FREQUENCY:CW ends as
    // FREQ.
    while (nodes.size() > 1) {
        bool dropped = false;
        for (std::string_view o : optional)
            if (nodes.back() == o) dropped = true;
        if (!dropped) break;
        nodes.pop_back();
    }
    // POW:LEV:IMM:AMPL and the like: inner default nodes too.
    std::vector<std::string> kept;
    // The first node is exempt here too, whatever its name.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        bool inner = false;
        for (std::string_view o : optional)
            if (i > 0 && nodes[i] == o) inner = true;
        if (!inner) kept.push_back(nodes[i]);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) c.header += (i ? ":" : "") + kept[i];
    return c;
}

std::optional<ScpiValue> parseScpiValue(const std::string &argument) {
    if (argument.empty()) return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(argument.c_str(), &end);
    // No number at the start, as in ON.
    if (end == argument.c_str()) return std::nullopt;
    std::string unit = upper(end);
    const auto a = unit.find_first_not_of(" \t");
    unit = a == std::string::npos ? "" : unit.substr(a);
    struct Unit {
        const char *name;
        const char *base;
        double scale;
    };
    // The letter M means mega before HZ but milli before VPP: 250 mVpp gives 0.25 with the unit
    // VPP. A bare number keeps an empty unit, leaving its meaning to the caller.
    static const Unit units[] = {{"", "", 1},          {"HZ", "HZ", 1},     {"KHZ", "HZ", 1e3},
                                 {"MHZ", "HZ", 1e6},   {"GHZ", "HZ", 1e9},  {"DBM", "DBM", 1},
                                 {"VPP", "VPP", 1},    {"MVPP", "VPP", 1e-3}};
    for (const Unit &u : units)
        if (unit == u.name) return ScpiValue{v * u.scale, u.base};
    return std::nullopt;
}

}  // namespace omra::sim

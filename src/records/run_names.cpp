// The names of run kinds and figures, and figure conditions as users write them.
#include <charconv>
#include <stdexcept>
#include <string>

#include "omra/records.hpp"

namespace omra::records {

// These words are stored in the database as well as in the JSON. If one changes, Store reads older
// runs of that kind as tests, since that is its fallback for a name it cannot parse.
std::string_view runKindName(RunKind kind) {
    switch (kind) {
    case RunKind::Capture: return "capture";
    case RunKind::Sweep: return "sweep";
    case RunKind::Test: break;
    }
    return "test";
}

// Compares with runKindName, so both directions share one spelling; a new kind must be added to
// this list too. Case counts: "Sweep" is not found.
std::optional<RunKind> parseRunKind(std::string_view name) {
    for (RunKind k : {RunKind::Capture, RunKind::Test, RunKind::Sweep})
        if (runKindName(k) == name) return k;
    return std::nullopt;
}

// The index becomes the enum value, so Figure must number its members in the order of figureNames.
std::optional<Figure> parseFigure(std::string_view name) {
    for (std::size_t i = 0; i < figureCount; ++i)
        if (figureNames[i] == name) return Figure(i);
    return std::nullopt;
}

// Splits at the first <, > or =, so "FIGURE>=70.5" gives the name FIGURE and the rest ">=70.5".
// Nothing is trimmed: a space before the operator becomes part of the name, which is then not
// found.
FigureCondition parseFigureCondition(std::string_view text) {
    const std::size_t op = text.find_first_of("<>=");
    auto bad = [&](const std::string &why) {
        std::string names;
        for (auto n : figureNames) names += (names.empty() ? "" : ", ") + std::string(n);
        return std::invalid_argument("figure condition '" + std::string(text) + "': " + why +
                                     " (FIGURE<VALUE, <=, >, >= or =; figures: " + names + ")");
    };
    if (op == std::string_view::npos) throw bad("no comparison");
    FigureCondition c;
    const auto figure = parseFigure(text.substr(0, op));
    if (!figure) throw bad("no such figure");
    c.figure = *figure;
    std::string_view rest = text.substr(op);
    // The two-character operators go first; otherwise "<=5" would be read as "<" with the number
    // "=5".
    if (rest.rfind("<=", 0) == 0) {
        c.comparison = Comparison::LessEqual;
        rest.remove_prefix(2);
    } else if (rest.rfind(">=", 0) == 0) {
        c.comparison = Comparison::GreaterEqual;
        rest.remove_prefix(2);
    } else {
        c.comparison = rest[0] == '<' ? Comparison::Less : rest[0] == '>' ? Comparison::Greater : Comparison::Equal;
        rest.remove_prefix(1);
    }
    const std::string number(rest);
    std::size_t used = 0;
    try {
        c.value = std::stod(number, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    // used must reach the end, so "5x" fails with 1 of 2 characters read. Empty text needs its own
    // test, because there used and the size are both 0.
    if (number.empty() || used != number.size()) throw bad("no number after the comparison");
    return c;
}

}  // namespace omra::records

// Text helpers of the sweep plan, limits and table readers.
#include "sweep_text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "omra/measurement.hpp"

namespace omra::measurement::sweeptext {

// Breaks text files down to lines, pieces and numbers, and raises the errors of their readers.
// trimmed() underlies split(), number() and contentLines(), and since it also strips carriage
// returns, files with Windows line ends read the same. Text that is no number comes back as an
// empty optional; bad() and readText() throw MeasurementError.
std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// n separators give n + 1 pieces, so `a,,b` gives three and an empty string gives one empty piece.
std::vector<std::string> split(const std::string &s, char separator) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = s.find(separator, from);
        out.push_back(trimmed(s.substr(from, at - from)));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::optional<double> number(const std::string &text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str()) return std::nullopt;
    // What follows the number must be the suffix alone: `2.5k` leaves `k` and gives 2500, while
    // `10 M` leaves a blank too and is refused. The last check refuses inf, nan and overflow.
    const std::string rest = end;
    if (rest == "k") v *= 1e3;
    else if (rest == "M") v *= 1e6;
    else if (rest == "G") v *= 1e9;
    else if (!rest.empty()) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::vector<Line> contentLines(const std::string &text) {
    std::vector<Line> out;
    std::istringstream in(text);
    int n = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before empty lines drop out, so errors name the line as an editor shows it.
        ++n;
        const std::string line = trimmed(raw.substr(0, raw.find('#')));
        if (!line.empty()) out.push_back({n, line});
    }
    return out;
}

void bad(const std::string &source, int line, const std::string &why) {
    throw MeasurementError(OMRA_ERR_SWEEP_PLAN, "readSweepPlan",
                           source + (line > 0 ? " line " + std::to_string(line) : "") + ": " + why);
}

std::string readText(const std::string &path, const std::string &what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int e = errno ? errno : ENOENT;
        throw MeasurementError(e, "open", "cannot open the " + what + " " + path + ": " + std::strerror(e));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace omra::measurement::sweeptext

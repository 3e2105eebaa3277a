// Limits files, and the verdict of each point against them.
#include <string>

#include "omra/sweep.hpp"
#include "sweep_text.hpp"

namespace omra::measurement {

using namespace sweeptext;

// Each content line becomes one limit: a figure name, a minimum, a maximum, then optional
// conditions. The steps rely on bad not returning, since w[0] is read right after the word count
// check.
std::vector<SweepLimit> parseSweepLimits(const std::string &text, const std::string &source) {
    std::vector<SweepLimit> limits;
    for (const Line &l : contentLines(text)) {
        const auto w = words(l.text);
        SweepLimit limit;
        limit.text = l.text;
        if (w.size() < 3) bad(source, l.number, "'" + l.text + "' is not FIGURE MIN MAX [fin LO HI] ...");
        if (!sweepFigureIndex(w[0])) bad(source, l.number, "no figure '" + w[0] + "' (snr_dbc, sfdr_dbc, ...)");
        limit.figure = w[0];
        // A dash leaves that side open: "snr_dbc 70 -" asks for at least 70 and sets no upper
        // bound.
        auto bound = [&](const std::string &t) -> std::optional<double> {
            if (t == "-") return std::nullopt;
            const auto v = number(t);
            if (!v) bad(source, l.number, "'" + t + "' is neither a number nor -");
            return v;
        };
        limit.min = bound(w[1]);
        limit.max = bound(w[2]);
        if (!limit.min && !limit.max) bad(source, l.number, "neither a minimum nor a maximum");
        // Each condition moves i past its own arguments, so conditions may come in any order and a
        // repeated one replaces the earlier. In "snr_dbc 70 - fin 1000000 5000000 channel 0", i
        // goes 3, 6, 8. A condition with too few arguments falls through to the error.
        for (std::size_t i = 3; i < w.size();) {
            const std::string &what = w[i];
            if (what == "variant" && i + 1 < w.size()) {
                limit.variant = w[i + 1];
                i += 2;
            } else if (what == "channel" && i + 1 < w.size() && (w[i + 1] == "0" || w[i + 1] == "1")) {
                limit.channel = w[i + 1] == "1";
                i += 2;
            } else if ((what == "fin" || what == "level" || what == "rate") && i + 2 < w.size()) {
                const auto lo = number(w[i + 1]), hi = number(w[i + 2]);
                if (!lo || !hi || *lo > *hi) bad(source, l.number, what + " needs LO HI with LO <= HI");
                auto &range = what == "fin" ? limit.finHz : what == "level" ? limit.levelDbfs : limit.fsHz;
                range = std::array<double, 2>{*lo, *hi};
                i += 3;
            } else {
                bad(source, l.number, "'" + what + "' is not fin LO HI, level LO HI, rate LO HI, variant NAME or channel N");
            }
        }
        limits.push_back(limit);
    }
    return limits;
}

std::vector<SweepLimit> readSweepLimits(const std::string &path) {
    return parseSweepLimits(readText(path, "limits file"), path);
}

// Works from the means already in the result. The failed list is rebuilt on each call, so judging
// again with other limits is possible.
void judgeSweepResult(SweepResult &r, const std::vector<SweepLimit> &limits) {
    r.failed.clear();
    // An unsettled level fails the result even when no limit applies to it.
    if (!r.levelSettled) r.failed.push_back("level");
    auto within = [](const std::optional<std::array<double, 2>> &range, double v) {
        return !range || (v >= (*range)[0] && v <= (*range)[1]);
    };
    for (const SweepLimit &l : limits) {
        // Both ends of a range count as inside. Fin is compared by its nominal value, so a
        // coherent shift cannot move a point out of a range written with the plan's frequencies.
        if (!within(l.finHz, r.point.nominalFinHz) || !within(l.levelDbfs, r.point.levelDbfs) ||
            !within(l.fsHz, r.point.fsHz))
            continue;
        if (l.variant && *l.variant != r.point.variant) continue;
        if (l.channel && *l.channel != r.channel) continue;
        const double v = r.figure(l.figure).mean;
        // A figure that could not be measured (NaN) meets no limit.
        const bool ok = (!l.min || v >= *l.min) && (!l.max || v <= *l.max);
        // Several limits may cover the same figure; it is listed once however many of them it
        // breaks.
        bool listed = false;
        for (const auto &f : r.failed) listed = listed || f == l.figure;
        if (!ok && !listed) r.failed.push_back(l.figure);
    }
    r.pass = r.failed.empty();
}

}  // namespace omra::measurement

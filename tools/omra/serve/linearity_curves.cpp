/*
 * Reduces a linearity result to parallel arrays for plotting: the code range is cut into
 * stretches, the last perhaps shorter, and each adds one entry to every array, so an index means
 * the same codes in all of them.
 */
#include "linearity_curves.hpp"

#include <algorithm>
#include <cmath>

namespace omra::serve {

namespace {

// The value of a stretch farthest from 0 (NaN when none is measured).
double extreme(const std::vector<double> &v, std::size_t from, std::size_t to) {
    // Comparing with NaN is false, so the negated test accepts the first finite value; {0.2, NaN,
    // -0.7} gives -0.7.
    double best = NAN;
    for (std::size_t k = from; k < to; ++k)
        if (std::isfinite(v[k]) && !(std::fabs(v[k]) <= std::fabs(best))) best = v[k];
    return best;
}

// A stretch with no finite value becomes null, which keeps the arrays in step.
nlohmann::ordered_json number(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json linearityCurves(const analysis::LinearityResult &r, std::size_t points) {
    using json = nlohmann::ordered_json;
    json code = json::array(), count = json::array(), dnl = json::array(), inl = json::array();
    const std::size_t first = r.firstCode, last = std::min<std::size_t>(r.lastCode, r.histogram.size() - 1);
    const std::size_t span = last >= first ? last - first + 1 : 0;
    // Rounded up to stay within points: 10000 codes at 4096 points give stretches of 3 and 3334
    // entries.
    const std::size_t stretch = std::max<std::size_t>(1, (span + points - 1) / std::max<std::size_t>(1, points));
    for (std::size_t at = first; at <= last && span; at += stretch) {
        const std::size_t end = std::min(last + 1, at + stretch);
        code.push_back(at);
        count.push_back(*std::max_element(r.histogram.begin() + std::ptrdiff_t(at),
                                          r.histogram.begin() + std::ptrdiff_t(end)));
        dnl.push_back(number(extreme(r.dnl, at, end)));
        inl.push_back(number(extreme(r.inl, at, end)));
    }
    return {{"codes_per_point", stretch}, {"code", std::move(code)}, {"count", std::move(count)},
            {"dnl", std::move(dnl)}, {"inl", std::move(inl)}};
}

}  // namespace omra::serve

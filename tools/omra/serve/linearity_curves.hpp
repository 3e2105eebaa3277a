// The histogram, DNL and INL of a linearity analysis as the page plots them:
// one point a code over the codes that occurred, or, for a wide converter,
// at most `points` points each standing for a stretch of codes by its
// extreme (the largest count, the DNL and INL farthest from 0), so that no
// missing code or peak is lost.
#pragma once

#include <nlohmann/json.hpp>

#include "omra/analysis.hpp"

namespace omra::serve {

nlohmann::ordered_json linearityCurves(const analysis::LinearityResult &result,
                                       std::size_t points = 4096);

}  // namespace omra::serve

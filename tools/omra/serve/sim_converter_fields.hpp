// A request's simulated converter ({"harmonics":[{"order":2,"dbc":-75}],
// "noise_lsb", "jitter_s", "offset_lsb", "inl_bow_lsb", "dnl_pattern_lsb":[..],
// "missing_codes":[..]}): the impairments the simulated bench adds, which the
// page sets to show what each does to the figures. Members left out are ideal.
#pragma once

#include "omra/simulated_bench.hpp"
#include "request_fields.hpp"

namespace omra::serve {

// Throws BadRequest naming the member at fault.
SimulatedConverter simulatedConverterField(const json &value);

}  // namespace omra::serve

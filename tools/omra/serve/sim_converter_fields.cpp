/*
 * Turns a request's JSON object into a SimulatedConverter. Single numbers go through RequestFields
 * with a range and become 0 when left out; lists go through forEach(), which names each element by
 * position, such as "converter.missing_codes[2]", for the error message. A fault throws, so the
 * caller never gets a half-filled converter.
 */
#include "sim_converter_fields.hpp"

#include "omra/limits.hpp"

namespace omra::serve {

namespace {

// Every member of a list, checked with `each`.
template <typename Each>
void forEach(const RequestFields &f, const std::string &name, Each each) {
    if (!f.has(name)) return;
    const json &list = f.raw(name);
    if (!list.is_array()) throw BadRequest("converter." + name + ": expected a list");
    for (std::size_t i = 0; i < list.size(); ++i)
        each(list[i], "converter." + name + "[" + std::to_string(i) + "]");
}

double real(const json &v, const std::string &what, double min, double max) {
    // Written as "not within the range" so that a NaN, which fails both comparisons, is refused
    // too.
    if (!v.is_number() || !(v.get<double>() >= min && v.get<double>() <= max))
        throw BadRequest(what + ": expected a number in " + std::to_string(min) + ".." +
                         std::to_string(max));
    return v.get<double>();
}

}  // namespace

SimulatedConverter simulatedConverterField(const json &value) {
    RequestFields f(value, {"harmonics", "noise_lsb", "jitter_s", "offset_lsb", "inl_bow_lsb",
                            "dnl_pattern_lsb", "missing_codes"});
    SimulatedConverter c;
    forEach(f, "harmonics", [&](const json &h, const std::string &at) {
        RequestFields entry(h, {"order", "dbc"});
        SimulatedHarmonic harmonic;
        // The fallback order of 2 never reaches the converter, since an entry without "order" is
        // refused below. A missing "dbc" does stand, as -80.
        harmonic.order = unsigned(entry.integer("order", 2, maxHarmonics, 2));
        harmonic.dbc = entry.real("dbc", -300, 0).value_or(-80);
        if (!entry.has("order")) throw BadRequest(at + ".order: missing");
        c.harmonics.push_back(harmonic);
    });
    c.noiseRmsLsb = f.real("noise_lsb", 0, 1e6).value_or(0);
    c.jitterRmsS = f.real("jitter_s", 0, 1).value_or(0);
    c.offsetLsb = f.real("offset_lsb", -1e6, 1e6).value_or(0);
    c.inlBowLsb = f.real("inl_bow_lsb", -1e6, 1e6).value_or(0);
    forEach(f, "dnl_pattern_lsb", [&](const json &v, const std::string &at) {
        c.dnlPatternLsb.push_back(real(v, at, -1, 1e3));
    });
    forEach(f, "missing_codes", [&](const json &v, const std::string &at) {
        c.missingCodes.push_back(unsigned(wholeNumber(v, at, 0, 0xFFFF)));
    });
    return c;
}

}  // namespace omra::serve

/*
 * Turns the --sim-* options of a command into a SimulatedConverter and sets it on the simulated
 * bench. addSimSignalOptions ties the options to the fields of a struct, which parsing fills.
 * After parsing, applySimSignalOptions leaves the bench alone if no option was given, and
 * otherwise builds the converter and hands it over.
 */
#include "sim_options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "tool.hpp"

namespace omra::tool {

namespace {

// stod stops at the first character it cannot use, so the count of characters read must match the
// whole text: "0.3x" reads 3 of 4 and is refused. Empty text makes stod throw and ends in the same
// error.
double parseDouble(std::string_view text, const std::string &what) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(std::string(text), &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw std::invalid_argument(what + ": " + std::string(text) + " is no number");
    return v;
}

}  // namespace

// The optionals are tested for presence, not value, so --sim-offset 0 counts as given and still
// needs a simulated bench.
bool SimSignalOptions::any() const {
    return !harmonics.empty() || noiseLsb || jitterS || offsetLsb || inlBowLsb || dnlPattern ||
           !missingCodes.empty() || twosComplement || level;
}

SimulatedConverter SimSignalOptions::converter() const {
    SimulatedConverter c;
    for (const std::string &h : harmonics) {
        const auto colon = h.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--sim-harmonic " + h + ": give ORDER:DBC, e.g. 2:-75");
        const double order = parseDouble(std::string_view(h).substr(0, colon), "--sim-harmonic order");
        // The last comparison refuses fractions: 2.5 cast to unsigned is 2, which differs from the
        // order given.
        if (order < 2 || order > maxHarmonics || order != double(unsigned(order)))
            throw std::invalid_argument("--sim-harmonic " + h + ": the order is 2.." +
                                        std::to_string(maxHarmonics));
        c.harmonics.push_back({unsigned(order), parseDouble(std::string_view(h).substr(colon + 1), "--sim-harmonic dBc")});
    }
    // An option that was not given counts as zero. The level is not part of the converter;
    // applySimSignalOptions sets it on the bench.
    c.noiseRmsLsb = noiseLsb.value_or(0);
    c.jitterRmsS = jitterS.value_or(0);
    c.offsetLsb = offsetLsb.value_or(0);
    c.inlBowLsb = inlBowLsb.value_or(0);
    if (dnlPattern) {
        std::string_view rest = *dnlPattern;
        // "0.3,-0.3" gives 0.3 in the first pass and, with no comma left, -0.3 in the last. A
        // doubled or trailing comma leaves an empty piece, which parseDouble refuses.
        while (true) {
            const auto comma = rest.find(',');
            const double d = parseDouble(rest.substr(0, comma), "--sim-dnl");
            // A code is 1 + DNL LSB wide, so -1 is a code of no width and anything lower would be
            // a negative width.
            if (d < -1) throw std::invalid_argument("--sim-dnl: a code's DNL is -1 or more");
            c.dnlPatternLsb.push_back(d);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    c.missingCodes = missingCodes;
    c.twosComplement = twosComplement;
    return c;
}

// The app keeps references to the struct's fields but no share of its ownership, so the caller
// must keep the struct alive until parsing is done.
void addSimSignalOptions(CLI::App &command, const std::shared_ptr<SimSignalOptions> &o) {
    const char *group = "Simulated converter (with --sim)";
    command.add_option("--sim-harmonic", o->harmonics, "A harmonic ORDER:DBC, e.g. 2:-75 (repeatable)")
        ->group(group);
    command.add_option("--sim-noise", o->noiseLsb, "White noise, LSB RMS")->check(CLI::NonNegativeNumber)->group(group);
    command.add_option("--sim-jitter", o->jitterS, "Aperture jitter of the sampling clock, seconds RMS, e.g. 1e-12")
        ->check(CLI::NonNegativeNumber)
        ->group(group);
    command.add_option("--sim-offset", o->offsetLsb, "DC offset, LSB")->group(group);
    command.add_option("--sim-inl-bow", o->inlBowLsb, "INL bow at mid-scale, LSB")->group(group);
    command.add_option("--sim-dnl", o->dnlPattern, "DNL pattern repeating from code 0, LSB, e.g. 0.3,-0.3")
        ->group(group);
    command.add_option("--sim-missing-code", o->missingCodes, "A code never delivered (repeatable)")->group(group);
    command.add_flag("--sim-twos-complement", o->twosComplement, "Codes in two's complement")->group(group);
    command.add_option("--sim-level", o->level, "Peak level of the sine, fraction of full scale")
        ->check(CLI::Range(0.0, 2.0))
        ->group(group);
}

void applySimSignalOptions(Tool &tool, const SimSignalOptions &o) {
    if (!o.any()) return;
    SimulatedBench *sim = tool.simulatedBench();
    if (!sim) throw std::invalid_argument("the --sim-* options need a simulated bench (--sim)");
    // The converter is built before either setter runs, so a malformed value throws with the
    // bench's signal unchanged.
    const SimulatedConverter c = o.converter();
    if (o.level) sim->setSignalLevel(*o.level);
    sim->setConverter(c);
}

}  // namespace omra::tool

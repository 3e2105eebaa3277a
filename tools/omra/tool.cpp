/*
 * Holds what the tool's subcommands share: the choice of platform, the check of status codes,
 * output and number parsing. The global options are parsed into Tool's fields, and simulatedBench
 * and openBoards both go through bind, which settles the platform once. Bad usage leaves as
 * std::invalid_argument and a failed status as ToolError, which reportError prints.
 */
#include "tool.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "omra/bench.hpp"
#include "omra/platform.hpp"
#include "omra/status.hpp"

namespace omra::tool {

// ---- Tool ------------------------------------------------------------------------------

namespace {

std::string unknownPlatform(const std::string &name) {
    return "unknown platform '" + name + "' (status " + std::to_string(OMRA_ERR_UNKNOWN_PLATFORM) +
           "); valid names: " + platformNameList();
}

// A name on the command line is checked as it is parsed, whatever the
// command, so that a mistyped one never goes unnoticed.
CLI::Validator platformCheck(std::string prefix) {
    return CLI::Validator(
        [prefix](std::string &value) -> std::string {
            // A plain --sim is tested as "sim" and --sim both as "sim:both", the same names
            // platformName later builds. To CLI11 an empty string returned from here means the
            // value is accepted.
            const std::string name =
                prefix.empty() ? value : value.empty() ? prefix : prefix + ":" + value;
            return makePlatform(name) ? std::string() : unknownPlatform(name);
        },
        "NAME");
}

}  // namespace

void Tool::addGlobalOptions(CLI::App &app) {
    app.add_flag("--json", json_, "Print machine-readable JSON");
    // The option pointers are kept so that platformName can ask whether an option was given. The
    // app owns them and must outlive that use.
    platformOption_ = app.add_option("--platform", platform_,
                                     "Platform to run on (default: OMRA_PLATFORM, else native): " +
                                         platformNameList())
                          ->check(platformCheck(""));
    simOption_ = app.add_option("--sim", simPreset_,
                                "Shorthand for --platform sim[:PRESET] (default preset: both)")
                     ->expected(0, 1)
                     ->check(platformCheck("sim"));
    // Giving both is a parse error, so the order in which platformName tests them does not matter.
    simOption_->excludes(platformOption_);
    // Options of the top level are accepted after the subcommand too.
    app.fallthrough();
}

std::string Tool::platformName() const {
    // The pointers are null until addGlobalOptions has run; the default name is used then.
    if (platformOption_ && platformOption_->count() > 0) return platform_;
    if (simOption_ && simOption_->count() > 0)
        return simPreset_.empty() ? std::string("sim") : "sim:" + simPreset_;
    return defaultPlatformName();
}

void Tool::bind() {
    if (bound_) return;
    const std::string name = platformName();
    if (bindPlatform(std::string_view(name)) != OMRA_OK)
        throw std::invalid_argument(unknownPlatform(name));
    // Set only after success, so a bind that threw can be tried again, while a later call after
    // success does nothing.
    bound_ = true;
}

SimulatedBench *Tool::simulatedBench() {
    bind();
    return boundSimulatedBench();
}

Session Tool::openBoards() {
    bind();
    return Session(SearchPolicy::partial);
}

void Tool::check(std::int32_t status, std::string_view exportName, std::string detail) const {
    if (status != OMRA_OK) throw ToolError(status, std::string(exportName), std::move(detail));
}

void Tool::emit(const report::json &value, const std::string &text, bool toStandardError) const {
    std::ostream &out = toStandardError ? std::cerr : std::cout;
    if (json_) {
        out << report::dump(value) << '\n';
    } else {
        out << text;
        if (text.empty() || text.back() != '\n') out << '\n';
    }
    out.flush();
}

void Tool::reportError(const ToolError &e) const {
    // With --json the failure goes to standard output, while the plain form goes to standard
    // error.
    if (json_) {
        std::cout << report::dump(report::failure(e)) << '\n';
        std::cout.flush();
    } else {
        std::cerr << "omra: ";
        if (!e.detail().empty()) std::cerr << e.detail() << ": ";
        std::cerr << e.step() << " returned " << e.status() << ": " << e.meaning() << '\n';
    }
}

std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what) {
    std::string_view digits = text;
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal. It is read as decimal, stops at the x and
    // is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    // 64 bits hold values just above a 32-bit max, so 4294967296 is read whole and refused by the
    // comparison. Larger numbers that overflow even this set ec. A sign or a leading space is
    // refused, since from_chars takes neither for an unsigned value.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value > max)
        throw std::invalid_argument(std::string(what) + " '" + std::string(text) +
                                    "' is no number from 0 to " + std::to_string(max));
    return std::uint32_t(value);
}

}  // namespace omra::tool

// omra calibrate: force the converter through its calibration.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// Runs one of two converter calibrations, chosen by whether any option was given: the fixed
// sequence without options, the forced calibration with at least one. The options stay as text
// until the command runs, so that an empty string can mean "not given". Both paths open the
// boards, require a converter, call the library, close the boards and only then emit the result as
// JSON and text.
struct CalibrateOptions {
    std::string mode, group, member, range;
    // Tests for presence, not value: "--mode 0" alone selects the forced calibration although 0 is
    // also the default.
    bool any() const {
        return !mode.empty() || !group.empty() || !member.empty() || !range.empty();
    }
};

// An option left out counts as 0. The limit of 0xFF handed to parseNumber matches the byte the
// result is cast to.
std::uint8_t byteOption(const std::string &text, std::string_view what) {
    return text.empty() ? 0 : std::uint8_t(parseNumber(text, 0xFF, what));
}

void runSequence(Tool &tool) {
    Session boards = tool.openBoards();
    boards.requireConverter();
    tool.check(omraADCForceCalibrationSequence(boards.converterHandle()),
               "omraADCForceCalibrationSequence", "running the calibration sequence");
    boards.close();
    report::json json = report::result();
    json["export"] = "omraADCForceCalibrationSequence";
    tool.emit(json, "calibration sequence sent\n");
}

void runForced(Tool &tool, const CalibrateOptions &o) {
    // All four options are parsed before the boards are opened, so a malformed number is reported
    // without touching the hardware.
    const std::uint8_t mode = byteOption(o.mode, "mode");
    const std::uint8_t group = byteOption(o.group, "row group");
    const std::uint8_t member = byteOption(o.member, "row member");
    const std::uint8_t range = byteOption(o.range, "range value");

    Session boards = tool.openBoards();
    boards.requireConverter();
    OMRA_ADC_CalBiasDllVal record{};
    tool.check(omraADCForceCalibration(boards.converterHandle(), mode, group, member, range,
                                       &record),
               "omraADCForceCalibration", "running the forced calibration");
    boards.close();

    std::array<std::uint8_t, 12> bias;
    // The record is copied out as raw bytes, so a change in its size has to stop the build here.
    static_assert(sizeof record == bias.size());
    std::memcpy(bias.data(), &record, bias.size());

    report::json values = report::json::array();
    std::ostringstream text;
    // The row combines both options: group 2 and member 3 give row 2 * 4 + 3 = 11.
    text << "mode " << int(mode) << ", row " << int(group) * 4 + int(member) << " (group "
         << int(group) << ", member " << int(member) << "), range value " << int(range)
         << "\nbias values c0..c11:";
    for (auto v : bias) {
        // The int casts matter: a std::uint8_t sent to a stream is printed as a character.
        values.push_back(int(v));
        text << ' ' << int(v);
    }
    text << '\n';
    report::json json = report::result();
    json["export"] = "omraADCForceCalibration";
    json["mode"] = int(mode);
    json["row_group"] = int(group);
    json["row_member"] = int(member);
    json["range_value"] = int(range);
    json["bias"] = std::move(values);
    tool.emit(json, text.str());
}

}  // namespace

void addCalibrateCommands(CLI::App &app, Tool &tool) {
    auto *cmd = app.add_subcommand(
        "calibrate",
        "Force the converter's calibration. Without options: the fixed calibration sequence; "
        "with any option: load the bias row (group * 4 + member) of the table the mode and "
        "range value choose, calibrate, and print the twelve bias values used");
    // The options are filled during parsing, after this function has returned. The callback's copy
    // of the shared pointer keeps them alive until then; tool is captured by reference and must
    // outlive the app.
    auto o = std::make_shared<CalibrateOptions>();
    cmd->add_option("--mode", o->mode, "0 or 1 (default 0)");
    cmd->add_option("--group", o->group, "Row group 0..2 (default 0)");
    cmd->add_option("--member", o->member, "Row member 0..3 (default 0)");
    cmd->add_option("--range", o->range,
                    "Range value; in mode 0, 16 or more picks the high-range table (default 0)");
    cmd->callback([&tool, o] {
        if (o->any())
            runForced(tool, *o);
        else
            runSequence(tool);
    });
}

}  // namespace omra::tool

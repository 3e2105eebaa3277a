// omra settings show: what a test-settings file holds, as the library reads it.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// Reads one test-settings file through the library and prints its device name, eleven numbers and
// three texts, as aligned text and as JSON. The numbers pass through one array whose index also
// selects the JSON key here and the label below, so the two tables and the argument order of the
// restore call must agree.
constexpr const char *numberNames[11] = {
    "resolution",  "fs",          "fin",          "number_of_samples",
    "data_stream", "data_encoding", "coherency", "fixed_parameter",
    "enable_fft_averaging", "number_of_trials", "store_to_file",
};
constexpr const char *numberLabels[11] = {
    "Resolution",  "Fs",          "Fin",           "Number of samples",
    "Data stream", "Data encoding", "Coherency",   "Fixed parameter",
    "Enable FFT averaging", "Number of trials", "Store to file",
};

// A restored text: the buffer holds no terminating zero of its own.
using TextBuffer = std::array<char, 64>;
// The search for a zero stops at the buffer's 64 bytes, so a completely filled buffer gives a
// 64-character string without reading beyond it.
std::string textOf(const TextBuffer &b) { return std::string(b.data(), strnlen(b.data(), b.size())); }

// What a path names when it is not a file the library reads.
std::string kindNote(const std::string &path) {
    // With an error code the status query reports a problem instead of throwing. This text only
    // decorates an error message, so a path that is missing gets no note and the library's own
    // error stands.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return "";
    return std::filesystem::is_directory(status) ? " (a folder, not a settings file)"
                                                 : " (a pipe, socket or device, not a settings file)";
}

void show(Tool &tool, const std::string &path) {
    TextBuffer device{}, header{}, filePath{}, comments{};
    std::array<std::uint32_t, 11> n{};
    // The note is worked out before the call, as its text is an argument of the check. It shows
    // only if the check reports a failure.
    tool.check(omraRestoreSettingsFromFile(path.c_str(), device.data(), &n[0], &n[1], &n[2],
                                           &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9],
                                           &n[10], header.data(), filePath.data(),
                                           comments.data()),
               "omraRestoreSettingsFromFile", "reading " + path + kindNote(path));

    report::json json = report::result();
    json["file"] = path;
    json["device"] = textOf(device);
    std::ostringstream text;
    text << "Device:               " << textOf(device) << '\n';
    for (std::size_t i = 0; i < n.size(); ++i) {
        // Stored as signed numbers; shown as such.
        const auto value = static_cast<std::int32_t>(n[i]);
        json[numberNames[i]] = value;
        std::string label = std::string(numberLabels[i]) + ":";
        // Pads to the column of the fixed labels. The longest, "Enable FFT averaging:", has 21
        // characters and so keeps one space; a label longer than that would be cut.
        label.resize(22, ' ');
        text << label << value << '\n';
    }
    json["line_header"] = textOf(header);
    json["file_path"] = textOf(filePath);
    json["comments"] = textOf(comments);
    text << "Line header:          " << textOf(header) << '\n'
         << "File path:            " << textOf(filePath) << '\n'
         << "Comments:             " << textOf(comments) << '\n';
    tool.emit(json, text.str());
}

}  // namespace

void addSettingsCommands(CLI::App &app, Tool &tool) {
    auto *settings = app.add_subcommand("settings", "Test-settings files");
    settings->require_subcommand(1);
    auto *showCmd = settings->add_subcommand(
        "show", "Print a test-settings file as the library reads it back (texts: first word)");
    // Shared with the callback, which runs after this function has returned.
    auto path = std::make_shared<std::string>();
    showCmd->add_option("FILE", *path, "Test-settings file")->required();
    showCmd->callback([&tool, path] { show(tool, *path); });
}

}  // namespace omra::tool

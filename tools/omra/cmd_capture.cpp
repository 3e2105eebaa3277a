// omra capture, omra info, omra close: the capture board's measurement and
// its state, and closing the boards.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "omra/bench.hpp"
#include "omra/files.hpp"
#include "operations.hpp"
#include "report.hpp"
#include "run_records.hpp"
#include "sim_options.hpp"
#include "tool.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace omra::tool {

namespace {

// Turns command-line options into one capture, a board status report, or a close of the boards. A
// capture opens the boards, settles device type, channels and file format, sets aside a foreign
// trace file, and captures under a progress display. It then closes the boards, writes each
// channel to its output and emits a summary. The choices come before the capture so that a bad
// option costs no measurement. Info and close follow the same pattern: open, read, close, report.
struct CaptureOptions {
    std::uint32_t samples = 0;
    unsigned port = 0;
    unsigned lvdsMode = 0;
    bool reverseBits = false;
    // Left unset, it does not touch the settings, and the device type found by the search applies.
    std::optional<unsigned> deviceType;
    std::vector<std::string> out;
    std::string format;    // text, csv, npy, bin; empty: from the first output's name
    std::string channels;  // 0, 1, both; empty: every channel the converter has
    std::string traceDir;  // where the capture's trace goes; empty: the working folder
    std::optional<double> frequencyHz;
    std::optional<double> level;
    bool keep = false;  // record the capture as a run
    // Shared because addRecordOptions receives this pointer when the command is set up, long
    // before runCapture reads the values.
    std::shared_ptr<RecordOptions> record = std::make_shared<RecordOptions>();
};

constexpr const char *standardOutput = "-";

// An explicit --format wins; otherwise the first output that is a file decides by its extension.
// "-" with "a.npy" gives npy, while "a.txt" with "b.npy" gives text. The comparison is
// case-sensitive, so ".NPY" also gives text.
SampleFileFormat formatOf(const CaptureOptions &o) {
    if (!o.format.empty()) {
        if (auto f = parseSampleFileFormat(o.format)) return *f;
        throw std::invalid_argument("--format " + o.format + ": text, csv, npy or bin");
    }
    for (const auto &out : o.out) {
        if (out == standardOutput) continue;
        const std::string ext = std::filesystem::path(out).extension().string();
        if (ext == ".npy") return SampleFileFormat::npy;
        if (ext == ".csv") return SampleFileFormat::csv;
        if (ext == ".bin") return SampleFileFormat::bin;
        // Only the first named file counts, so an unrecognised extension ends the search instead
        // of trying the second output.
        break;
    }
    return SampleFileFormat::text;
}

// The channels to write: those asked for, each one the converter has.
std::vector<int> channelsOf(const CaptureOptions &o, std::uint8_t deviceType, const ConverterDescription &format) {
    const SampleFormat sample = sampleFormat(deviceType, std::uint8_t(o.port));
    std::vector<int> chosen;
    // A code the capture refuses is its business: it says so with its status.
    if (!sample.known) {
        // Numbers the outputs 0, 1 in order, so the result has as many entries as there are
        // outputs and runCapture can index both lists alike.
        for (std::size_t c = 0; c < o.out.size(); ++c) chosen.push_back(int(c));
        return chosen;
    }
    // A format that reports no outputs is still treated as having channel 0.
    const unsigned existing = std::max(1u, sample.outputs);
    if (o.channels.empty()) {
        for (unsigned c = 0; c < existing; ++c) chosen.push_back(int(c));
    } else if (o.channels == "0" || o.channels == "1") {
        chosen.push_back(o.channels[0] - '0');
    } else if (o.channels == "both" || o.channels == "0,1") {
        chosen = {0, 1};
    } else {
        throw std::invalid_argument("--channels " + o.channels + ": 0, 1 or both");
    }
    const std::string converter = "device type " + std::to_string(deviceType) + " (" + format.text + ")";
    // Catches, for example, "--channels both" on a converter with one output: channel 1 is not
    // below 1.
    for (int c : chosen)
        if (unsigned(c) >= existing)
            throw std::invalid_argument("--channels: " + converter + " gives channel 0 alone on port " +
                                        std::to_string(o.port));
    // runCapture pairs outputs and channels by position, so the counts must agree. With two
    // channels available, a single --out is refused unless --channels picks one of them.
    if (o.out.size() != chosen.size())
        throw std::invalid_argument(
            "--out: " + converter + " on port " + std::to_string(o.port) + " gives " +
            (chosen.size() == 1 ? "one channel: name one output" : "two channels: name two outputs") +
            " (--channels picks which)");
    // Two channels written to the same stream would run together with nothing to tell them apart.
    if (std::count(o.out.begin(), o.out.end(), standardOutput) > 1)
        throw std::invalid_argument("--out: one channel at most goes to standard output (-)");
    return chosen;
}

// The capture's trace lands in the working folder; with --trace-dir the
// capture runs with that folder as its working folder.
class TraceFolder {
public:
    // An empty folder leaves previous_ empty, which tells the destructor there is nothing to
    // restore. The old folder is stored before the change; if the change throws, the destructor
    // does not run, and the working folder is still the old one.
    explicit TraceFolder(const std::string &dir) {
        if (dir.empty()) return;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    ~TraceFolder() {
        // The error_code overload keeps a failed restore from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    }
    TraceFolder(const TraceFolder &) = delete;
    TraceFolder &operator=(const TraceFolder &) = delete;

private:
    std::filesystem::path previous_;
};

// A file named like the trace that no capture wrote is the user's: it is
// kept under a new name before the capture writes its trace, and said so.
void keepForeignTrace(const std::string &dir) {
    namespace fs = std::filesystem;
    const fs::path trace = fs::path(dir.empty() ? "." : dir) / captureTraceFile;
    std::error_code ec;
    // With no such file, or something other than a regular file under that name, there is nothing
    // to set aside.
    if (!fs::is_regular_file(trace, ec)) return;
    std::string first;
    std::getline(std::ifstream(trace), first);
    // A file with Windows line ends read on another platform keeps the '\r', which would make a
    // genuine trace look foreign.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first == captureTraceFirstLine) return;
    fs::path kept = trace;
    kept += ".orig";
    // Tries test.txt.orig, then test.txt.orig.1, test.txt.orig.2 and so on until a name is free,
    // so files kept earlier are not replaced.
    for (int n = 1; fs::exists(kept, ec); ++n) {
        kept = trace;
        kept += ".orig." + std::to_string(n);
    }
    fs::rename(trace, kept, ec);
    // A failed rename stops the command before the capture, which would otherwise overwrite the
    // user's file.
    if (ec) {
        throw ToolError(ec.value(), "keepForeignTrace",
                        trace.string() + " was not written by a capture and cannot be kept aside "
                                         "(the capture's trace would replace it; give --trace-dir)");
    }
    std::cerr << "omra: " << trace.string() << " was not written by a capture: kept as " << kept.string()
              << " (the capture writes its trace there; --trace-dir DIR puts it elsewhere)\n";
}

// Tells the user, from the first second on, that a long capture is running.
// It only writes to stderr; the library is called from the main thread alone.
class Progress {
public:
    // When disabled no thread is started, and the destructor sees that from worker_ not being
    // joinable.
    Progress(bool enabled, std::uint32_t samples) {
        if (!enabled) return;
        worker_ = std::thread([this, samples] {
            std::unique_lock lock(mutex_);
            int seconds = 0;
            // wait_for returns false after each second without done_, which adds a dot, and true
            // as soon as done_ is set. A capture of about 3.5 seconds therefore prints three dots,
            // and one under a second prints nothing.
            while (!done_ && !wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
                if (seconds++ == 0) std::cerr << "omra: capturing " << samples << " sample pairs";
                std::cerr << '.' << std::flush;
            }
            if (seconds > 0) std::cerr << " done\n";
        });
    }
    // done_ is set under the mutex so the worker cannot miss the change between its check and its
    // wait. The join is required: destroying a joinable std::thread ends the program, and the
    // worker still uses the other members.
    ~Progress() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread worker_;
};

std::string channelText(const std::vector<std::uint16_t> &data) {
    const operations::ChannelSummary summary = operations::summarize(data);
    std::ostringstream s;
    for (std::size_t i = 0; i < summary.first.size(); ++i) s << (i ? " " : "") << summary.first[i];
    // max is read on the strength of min being set, so summarize has to fill both or neither.
    if (summary.min) s << " ... (min " << *summary.min << ", max " << *summary.max << ")";
    return s.str();
}

void runCapture(Tool &tool, const CaptureOptions &o) {
    // The pointer is null without a simulated bench; on one, the signal is set before the boards
    // are opened.
    if (SimulatedBench *sim = tool.simulatedBench()) {
        if (o.frequencyHz) sim->setSignalFrequency(*o.frequencyHz);
        if (o.level) sim->setSignalLevel(*o.level);
    }
    Session boards = tool.openBoards();
    CaptureSettings settings;
    settings.samples = o.samples;
    settings.port = std::uint8_t(o.port);
    settings.lvdsMode = std::uint8_t(o.lvdsMode);
    settings.reverseBits = o.reverseBits;
    if (o.deviceType) settings.deviceType = std::uint8_t(*o.deviceType);
    boards.requireCaptureBoard();
    const std::uint8_t deviceType = boards.captureDeviceType(settings);
    const ConverterDescription format = describeConverter(deviceType);
    // Channels and format are settled before the trace file is moved and the capture runs, because
    // either check may throw on a bad option.
    const std::vector<int> channels = channelsOf(o, deviceType, format);
    const SampleFileFormat fileFormat = formatOf(o);
    keepForeignTrace(o.traceDir);

    // Declared outside the block so that the data outlives the two guards inside it.
    Capture c;
    {
        // The guards are undone in reverse order, also when the capture throws: the working folder
        // is restored first, then the progress line ends. With JSON output no progress is shown.
        Progress progress(!tool.json(), o.samples);
        TraceFolder traceFolder(o.traceDir);
        c = boards.capture(settings);
    }
    // A kept capture names the board it came from.
    std::string identity, libraryVersion;
    if (o.keep) {
        // Read while the boards are still open, hence before close. Only a SessionError is
        // tolerated; other exceptions still end the command.
        try {
            const operations::BoardInfo info = operations::readBoardInfo(boards);
            identity = info.identityText;
            libraryVersion = info.libraryVersion;
        } catch (const SessionError &) {
            // The capture is kept all the same, without the board's identity.
        }
    }
    boards.close();
    // Indexed by channel number, whereas o.out is indexed by position. With "--channels 1 --out
    // x", position 0 holds channel 1, so x receives c.ch1.
    const std::vector<std::uint16_t> *data[2] = {&c.ch0, &c.ch1};
    bool toStandardOutput = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::string name = "ch" + std::to_string(channels[i]);
        const auto &codes = *data[channels[i]];
        if (o.out[i] == standardOutput) {
            toStandardOutput = true;
#ifdef _WIN32
            // Raw words and .npy bytes pass unchanged.
            if (fileFormat == SampleFileFormat::npy || fileFormat == SampleFileFormat::bin)
                _setmode(_fileno(stdout), _O_BINARY);
#endif
            if (!writeSamples(std::cout, fileFormat, codes, name))
                throw ToolError(OMRA_ERR_FAILED, "writeSampleFile", "writing to standard output");
            continue;
        }
        try {
            // The working folder has been restored by now, so a relative output path refers to the
            // user's folder and not to --trace-dir.
            writeSampleFile(o.out[i], fileFormat, codes, name);
        } catch (const FileError &e) {
            throw ToolError(e.status(), "writeSampleFile", e.what());
        }
    }

    // Indexed by the numeric value of SampleFileFormat, so the order must follow that enumeration.
    const char *formatNames[] = {"text", "csv", "npy", "bin"};
    report::CaptureOutputs outputs;
    outputs.files = o.out;
    outputs.format = formatNames[int(fileFormat)];
    outputs.channels = channels;
    // Normalising drops the leading "./" when no folder was given, so the trace is reported as
    // plain "test.txt".
    outputs.trace = (std::filesystem::path(o.traceDir.empty() ? "." : o.traceDir) / captureTraceFile)
                        .lexically_normal()
                        .string();

    std::ostringstream text;
    text << "captured " << o.samples << " sample pairs on port " << o.port << " (device type "
         << int(deviceType) << ", " << format.text << ")\n";
    for (std::size_t i = 0; i < channels.size(); ++i)
        text << "ch" << channels[i] << ": " << channelText(*data[channels[i]]) << " -> "
             << (o.out[i] == standardOutput ? std::string("standard output") : o.out[i]) << " ("
             << formatNames[int(fileFormat)] << ")\n";
    // With the samples on standard output, the summary goes to standard error.
    report::json json = report::capture(settings, c, &outputs);
    // Recording comes after the outputs are written, so a failed write leaves no run behind. The
    // note about the run is added to the text, its data to the JSON.
    if (o.keep) {
        std::string recorded;
        json["record"] = recordCapture(tool, *o.record, c.ch0, c.ch1, deviceType, identity, libraryVersion, recorded);
        text << recorded;
    }
    tool.emit(json, text.str(), toStandardOutput);
}

// A failure to read the board info ends this command, unlike in runCapture, where the info is only
// an addition.
void runInfo(Tool &tool) {
    Session boards = tool.openBoards();
    const operations::BoardInfo info = operations::readBoardInfo(boards);
    boards.close();

    std::ostringstream text;
    text << "status flags:     " << hex(info.statusFlags) << " (bits 0..5)\n";
    text << "setup field:      " << int(info.setupField) << "\n";
    text << "clock field:      " << int(info.clockField) << ", flag " << int(info.clockFlag) << "\n";
    text << "register 14:      " << int(info.register14Field) << "\n";
    text << "register 15:      " << hex(info.register15) << "\n";
    text << "library version:  " << info.libraryVersion << "\n";
    text << "identity text:    " << info.identityText << "\n";
    tool.emit(report::boardInfo(info), text.str());
}

void runClose(Tool &tool) {
    Session boards = tool.openBoards();
    // Noted before close, because the report is built after the session has been closed.
    const bool capture = boards.hasCaptureBoard(), converter = boards.hasConverter();
    boards.close();
    std::ostringstream text;
    text << "closed: capture board " << (capture ? "yes" : "not found") << ", ADC module "
         << (converter ? "yes" : "not found") << "\n";
    tool.emit(report::closed(capture, converter), text.str());
}

}  // namespace

void addCaptureCommands(CLI::App &app, Tool &tool) {
    // CLI11 writes into these fields while parsing, after this function has returned, so the
    // callback has to share ownership of them.
    auto o = std::make_shared<CaptureOptions>();
    auto *capture = app.add_subcommand(
        "capture", "Capture sample pairs, convert them by device type and write each channel the converter gives");
    capture->add_option("--samples", o->samples,
                        "Sample pairs per channel (1.." + std::to_string(maxCaptureSamples) + ")")
        ->required()
        ->check(CLI::Range(1u, maxCaptureSamples));
    // The ranges checked here, 0..1 for the port, 0..2 for the LVDS mode and 0..58 for the device
    // type, all fit the std::uint8_t that runCapture casts to.
    capture->add_option("--port", o->port, "Input port: 0, or 1 for the LVDS port")
        ->check(CLI::Range(0u, 1u));
    capture->add_option("--lvds-mode", o->lvdsMode, "LVDS output mode of the converter (0..2)")
        ->check(CLI::Range(0u, 2u));
    capture->add_flag("--reverse-bits", o->reverseBits, "Reversed bit order (LVDS mode 2)");
    capture->add_option("--device-type", o->deviceType,
                        "Device-type code to convert by (default: the search's)")
        ->check(CLI::Range(0u, 58u));
    // Takes one or two values; whether the number fits the converter is known only once the boards
    // are open, so channelsOf checks that.
    capture->add_option("--out", o->out,
                        "One output per channel captured (channel 0's first); - is standard output")
        ->required()
        ->expected(1, 2);
    capture->add_option("--format", o->format,
                        "text (one code per line, the default), csv (a header, then one code per line), "
                        "npy (numpy uint16 array) or bin (raw little-endian uint16); default: from the "
                        "first output's name (.csv, .npy, .bin), else text");
    capture->add_option("--channels", o->channels,
                        "0, 1 or both (default: every channel the converter gives on the port)");
    // A missing folder is rejected during parsing, before TraceFolder would have to switch to it.
    capture->add_option("--trace-dir", o->traceDir,
                        "Folder of the capture's trace test.txt (default: the working folder)")
        ->check(CLI::ExistingDirectory);
    capture->add_option("--frequency", o->frequencyHz,
                        "On a simulated bench: frequency of the simulated signal, Hz")
        ->check(CLI::PositiveNumber);
    capture->add_option("--level", o->level,
                        "On a simulated bench: peak level of the simulated signal, fraction of full scale")
        ->check(CLI::Range(0.0, 2.0));
    capture->add_flag("--keep", o->keep, "Record the capture as a run, its codes kept (see --store)");
    addRecordOptions(*capture, o->record, false);
    auto sim = std::make_shared<SimSignalOptions>();
    addSimSignalOptions(*capture, sim);
    capture->callback([&tool, o, sim] {
        // Checked before anything is applied, since runCapture would silently ignore both options
        // on real boards.
        if ((o->frequencyHz || o->level) && !tool.simulatedBench())
            throw std::invalid_argument("--frequency and --level need a simulated bench");
        applySimSignalOptions(tool, *sim);
        runCapture(tool, *o);
    });

    app.add_subcommand("info", "Show the capture board's status, FPGA fields and identity text")
        ->callback([&tool] { runInfo(tool); });
    app.add_subcommand("close", "Search the boards and close every channel the search opened")
        ->callback([&tool] { runClose(tool); });
}

}  // namespace omra::tool

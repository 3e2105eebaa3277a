// omra capture, omra info, omra close: the capture board's measurement and
// its state, and closing the boards.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "operations.hpp"
#include "report.hpp"
#include "sim_options.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

struct CaptureOptions {
    std::uint32_t samples = 0;
    unsigned port = 0;
    unsigned lvdsMode = 0;
    bool reverseBits = false;
    std::optional<unsigned> deviceType;
    std::vector<std::string> out;
    std::optional<double> frequencyHz;
    std::optional<double> level;
};

// Tells the user, from the first second on, that a long capture is running.
// It only writes to stderr; the library is called from the main thread alone.
class Progress {
public:
    Progress(bool enabled, std::uint32_t samples) {
        if (!enabled) return;
        worker_ = std::thread([this, samples] {
            std::unique_lock lock(mutex_);
            int seconds = 0;
            while (!done_ && !wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
                if (seconds++ == 0) std::cerr << "omra: capturing " << samples << " sample pairs";
                std::cerr << '.' << std::flush;
            }
            if (seconds > 0) std::cerr << " done\n";
        });
    }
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
    if (summary.min) s << " ... (min " << *summary.min << ", max " << *summary.max << ")";
    return s.str();
}

void runCapture(Tool &tool, const CaptureOptions &o) {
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
    Capture c;
    {
        Progress progress(!tool.json(), o.samples);
        c = boards.capture(settings);
    }
    const std::uint8_t deviceType = c.deviceType;
    const std::vector<std::uint16_t> &ch0 = c.ch0, &ch1 = c.ch1;
    tool.check(omraStoreAcquisitionDataToFile(o.out[0].c_str(), o.out[1].c_str(), o.samples,
                                              ch0.data(), ch1.data()),
               "omraStoreAcquisitionDataToFile");
    boards.close();

    const ConverterDescription format = describeConverter(deviceType);
    std::ostringstream text;
    text << "captured " << o.samples << " sample pairs on port " << o.port << " (device type "
         << int(deviceType) << ", " << format.text << ")\n";
    text << "ch0: " << channelText(ch0) << " -> " << o.out[0] << "\n";
    text << "ch1: " << channelText(ch1) << " -> " << o.out[1] << "\n";
    tool.emit(report::capture(settings, c, &o.out), text.str());
}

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
    const bool capture = boards.hasCaptureBoard(), converter = boards.hasConverter();
    boards.close();
    std::ostringstream text;
    text << "closed: capture board " << (capture ? "yes" : "not found") << ", ADC module "
         << (converter ? "yes" : "not found") << "\n";
    tool.emit(report::closed(capture, converter), text.str());
}

}  // namespace

void addCaptureCommands(CLI::App &app, Tool &tool) {
    auto o = std::make_shared<CaptureOptions>();
    auto *capture = app.add_subcommand(
        "capture", "Capture sample pairs, convert them by device type and write both channels");
    capture->add_option("--samples", o->samples,
                        "Sample pairs per channel (1.." + std::to_string(maxCaptureSamples) + ")")
        ->required()
        ->check(CLI::Range(1u, maxCaptureSamples));
    capture->add_option("--port", o->port, "Input port: 0, or 1 for the LVDS port")
        ->check(CLI::Range(0u, 1u));
    capture->add_option("--lvds-mode", o->lvdsMode, "LVDS output mode of the converter (0..2)")
        ->check(CLI::Range(0u, 2u));
    capture->add_flag("--reverse-bits", o->reverseBits, "Reversed bit order (LVDS mode 2)");
    capture->add_option("--device-type", o->deviceType,
                        "Device-type code to convert by (default: the search's)")
        ->check(CLI::Range(0u, 58u));
    capture->add_option("--out", o->out, "Sample files of channel 0 and channel 1")
        ->required()
        ->expected(2);
    capture->add_option("--frequency", o->frequencyHz,
                        "On a simulated bench: frequency of the simulated signal, Hz")
        ->check(CLI::PositiveNumber);
    capture->add_option("--level", o->level,
                        "On a simulated bench: peak level of the simulated signal, fraction of full scale")
        ->check(CLI::Range(0.0, 2.0));
    auto sim = std::make_shared<SimSignalOptions>();
    addSimSignalOptions(*capture, sim);
    capture->callback([&tool, o, sim] {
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

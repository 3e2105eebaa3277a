// omra capture, omra info, omra close: the capture board's measurement and
// its state, and closing the boards.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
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

#include "run_records.hpp"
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
    bool keep = false;  // record the capture as a run
    std::shared_ptr<RecordOptions> record = std::make_shared<RecordOptions>();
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

Json channelSummary(const std::vector<std::uint16_t> &data) {
    Json first = Json::array();
    for (std::size_t i = 0; i < std::min<std::size_t>(5, data.size()); ++i) first.push(unsigned(data[i]));
    Json j = Json::object();
    j.set("first", std::move(first));
    if (!data.empty()) {
        const auto [lo, hi] = std::minmax_element(data.begin(), data.end());
        j.set("min", unsigned(*lo));
        j.set("max", unsigned(*hi));
    }
    return j;
}

std::string channelText(const std::vector<std::uint16_t> &data) {
    std::ostringstream s;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, data.size()); ++i) s << (i ? " " : "") << data[i];
    if (!data.empty()) {
        const auto [lo, hi] = std::minmax_element(data.begin(), data.end());
        s << " ... (min " << *lo << ", max " << *hi << ")";
    }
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
    // A kept capture names the board it came from.
    std::string identity, libraryVersion;
    if (o.keep) {
        std::uint8_t flags = 0, setup = 0, clock = 0, clockFlag = 0, r14 = 0, r15 = 0;
        char version[5] = {}, text3[8] = {};
        if (omraGetVraxInfo(boards.fpgaHandle(), &flags, &setup, &clock, &clockFlag, &r14, &r15, version,
                            text3) == OMRA_OK) {
            identity.assign(text3, strnlen(text3, sizeof text3 - 1));
            libraryVersion.assign(version, strnlen(version, sizeof version - 1));
        }
    }
    boards.close();

    const ConverterDescription format = describeConverter(deviceType);
    Json files = Json::array();
    files.push(o.out[0]);
    files.push(o.out[1]);
    Json json = resultJson();
    json.set("samples", o.samples);
    json.set("port", o.port);
    json.set("lvds_mode", o.lvdsMode);
    json.set("reverse_bits", o.reverseBits);
    json.set("device_type", unsigned(deviceType));
    json.set("resolution_bits", format.resolutionBits);
    json.set("files", std::move(files));
    json.set("ch0", channelSummary(ch0));
    json.set("ch1", channelSummary(ch1));

    std::ostringstream text;
    text << "captured " << o.samples << " sample pairs on port " << o.port << " (device type "
         << int(deviceType) << ", " << format.text << ")\n";
    text << "ch0: " << channelText(ch0) << " -> " << o.out[0] << "\n";
    text << "ch1: " << channelText(ch1) << " -> " << o.out[1] << "\n";
    if (o.keep) {
        std::string recorded;
        json.set("record", recordCapture(tool, *o.record, ch0, ch1, deviceType, identity, libraryVersion, recorded));
        text << recorded;
    }
    tool.emit(json, text.str());
}

void runInfo(Tool &tool) {
    Session boards = tool.openBoards();
    boards.requireCaptureBoard(false);
    std::uint8_t flags = 0, setup = 0, clock = 0, clockFlag = 0, r14 = 0, r15 = 0;
    char version[5] = {}, text3[8] = {};
    tool.check(omraGetVraxInfo(boards.fpgaHandle(), &flags, &setup, &clock, &clockFlag, &r14, &r15,
                               version, text3),
               "omraGetVraxInfo");
    boards.close();

    Json json = resultJson();
    json.set("status_flags", hex(flags));
    json.set("setup_field", unsigned(setup));
    json.set("clock_field", unsigned(clock));
    json.set("clock_flag", unsigned(clockFlag));
    json.set("register14_field", unsigned(r14));
    json.set("register15", hex(r15));
    json.set("library_version", std::string(version));
    json.set("identity_text", std::string(text3));

    std::ostringstream text;
    text << "status flags:     " << hex(flags) << " (bits 0..5)\n";
    text << "setup field:      " << int(setup) << "\n";
    text << "clock field:      " << int(clock) << ", flag " << int(clockFlag) << "\n";
    text << "register 14:      " << int(r14) << "\n";
    text << "register 15:      " << hex(r15) << "\n";
    text << "library version:  " << version << "\n";
    text << "identity text:    " << text3 << "\n";
    tool.emit(json, text.str());
}

void runClose(Tool &tool) {
    Session boards = tool.openBoards();
    const bool capture = boards.hasCaptureBoard(), converter = boards.hasConverter();
    boards.close();
    Json json = resultJson();
    json.set("closed_capture_board", capture);
    json.set("closed_converter", converter);
    std::ostringstream text;
    text << "closed: capture board " << (capture ? "yes" : "not found") << ", ADC module "
         << (converter ? "yes" : "not found") << "\n";
    tool.emit(json, text.str());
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
    capture->add_flag("--keep", o->keep, "Record the capture as a run, its codes kept (see --store)");
    addRecordOptions(*capture, o->record, false);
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

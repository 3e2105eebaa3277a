// omra flash: program the FPGA's configuration flash from an image file,
// with a progress bar, and read it back with --verify.
//
// The export reports nothing until it is done, so the tool programs through
// the C++ API, which runs the export's steps and reports each page.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "operations.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

struct FlashOptions {
    std::string image;
    bool verify = false;
};

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() {
        if (drawn_) std::cerr << '\n';
    }
    void update(std::size_t done, std::size_t total, const char *what) {
        if (!enabled_ || total == 0) return;
        const int percent = int(done * 100 / total);
        if (percent == last_ && done != total) return;
        last_ = percent;
        constexpr int width = 40;
        const int filled = int(done * width / total);
        std::cerr << '\r' << what << " [" << std::string(std::size_t(filled), '#')
                  << std::string(std::size_t(width - filled), '.') << "] " << percent << "% "
                  << done << '/' << total << " pages" << std::flush;
        drawn_ = true;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    int last_ = -1;
};

void runFlash(Tool &tool, const FlashOptions &o) {
    constexpr const char *exportName = "omraSetVraxFpgaConfigFlashFile";
    std::vector<std::uint8_t> image;
    // The same checks as the export, before the board is touched.
    tool.check(loadFlashImage(o.image, image), exportName, o.image);
    const std::size_t pages = (image.size() + flashPageBytes - 1) / flashPageBytes;

    Session boards = tool.openBoards();
    // A board whose FPGA holds no configuration does not report ready; that
    // is when its flash most needs programming.
    boards.requireCaptureBoard(false);
    const std::uint32_t handle = boards.fpgaHandle();
    {
        ProgressBar bar(!tool.json());
        tool.check(programFlash(handle, image,
                                [&](FlashPhase phase, std::size_t done, std::size_t total) {
                                    if (phase == FlashPhase::erasing) {
                                        if (done == 0 && !tool.json())
                                            std::cerr << "erasing the flash...\n";
                                    } else {
                                        bar.update(done, total, "programming");
                                    }
                                    return true;
                                }),
                   exportName, o.image);
    }

    std::optional<std::size_t> difference;
    if (o.verify) {
        std::vector<std::uint8_t> back;
        {
            ProgressBar bar(!tool.json());
            tool.check(readFlash(handle, 0, image.size(), back,
                                 [&](FlashPhase, std::size_t done, std::size_t total) {
                                     bar.update(done, total, "verifying");
                                     return true;
                                 }),
                       "flash read-back");
        }
        difference = operations::firstDifference(image, back);
    }
    boards.close();

    std::ostringstream text;
    text << "programmed " << image.size() << " bytes (" << pages << " pages) from " << o.image
         << "\n";
    if (o.verify) {
        if (difference)
            text << "verify: flash differs from the image first at address " << hex(*difference, 6)
                 << "\n";
        else
            text << "verify: the flash holds the image\n";
    }
    if (difference) tool.setExitStatus(1);
    tool.emit(report::flashed(o.image, image.size(), pages, o.verify, difference), text.str());
}

}  // namespace

void addFlashCommands(CLI::App &app, Tool &tool) {
    auto o = std::make_shared<FlashOptions>();
    auto *flash = app.add_subcommand(
        "flash", "Erase the FPGA's configuration flash and write an image file into it");
    flash->add_option("image", o->image, "Image file, raw bytes (16 MiB at most)")->required();
    flash->add_flag("--verify", o->verify, "Read the flash back and compare it with the image");
    flash->callback([&tool, o] { runFlash(tool, *o); });
}

}  // namespace omra::tool

// omra flash: program the FPGA's configuration flash from an image file and
// verify it by reading it back (unless --no-verify), read the whole flash
// into a file (--read), or compare it with an image without writing
// (--verify-only); a progress bar on each.
//
// The export reports nothing until it is done, so the tool programs through
// the C++ API, which runs the export's steps and reports each page.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <fstream>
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

// The mode follows from which string is filled: readFile reads, verifyOnly compares, and image
// alone programs. The parser's exclusions in addFlashCommands keep these apart.
struct FlashOptions {
    std::string image;
    bool noVerify = false;
    bool verifyFlag = false;  // the former opt-in, now the default
    std::string readFile;
    std::size_t readBytes = flashCapacityBytes;
    std::string verifyOnly;
};

// Redraws a single line on standard error by returning the cursor to its start. One object serves
// one operation, and its destruction ends the line.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() {
        // A bar that never drew leaves no blank line. This also runs when an exception unwinds, so
        // an error message starts on a line of its own.
        if (drawn_) std::cerr << '\n';
    }
    void update(std::size_t done, std::size_t total, const char *what) {
        // The test for zero also guards the two divisions by total below.
        if (!enabled_ || total == 0) return;
        const int percent = int(done * 100 / total);
        // Skips calls that would change nothing visible: of 1000 pages, 10 to 19 all give 1
        // percent and draw once. The final call is drawn regardless, so the bar ends on the full
        // count.
        if (percent == last_ && done != total) return;
        last_ = percent;
        constexpr int width = 40;
        // 250 of 1000 pages fill 10 of the 40 places. Callers must keep done within total: beyond
        // it, width - filled turns negative and the cast below makes it a huge length.
        const int filled = int(done * width / total);
        std::cerr << '\r' << what << " [" << std::string(std::size_t(filled), '#')
                  << std::string(std::size_t(width - filled), '.') << "] " << percent << "% "
                  << done << '/' << total << " pages" << std::flush;
        drawn_ = true;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    // No percentage equals -1, so the first update is drawn even at 0 percent.
    int last_ = -1;
};

// Reads `count` bytes from address 0 with a progress bar.
std::vector<std::uint8_t> readBack(Tool &tool, std::uint32_t handle, std::size_t count, const char *what) {
    std::vector<std::uint8_t> back;
    // With --json the bar stays silent, though the callback below is still called.
    ProgressBar bar(!tool.json());
    tool.check(readFlash(handle, 0, count, back,
                         [&](FlashPhase, std::size_t done, std::size_t total) {
                             bar.update(done, total, what);
                             return true;
                         }),
               "flash read-back");
    return back;
}

// Rounds up, so a single byte past a full page counts as another page, while 0 bytes give 0 pages.
std::size_t pagesOf(std::size_t bytes) { return (bytes + flashPageBytes - 1) / flashPageBytes; }

// An empty difference means that the compared bytes are equal; a value is the address of the first
// byte that differs, which may be 0.
void describeVerification(std::ostringstream &text, const std::optional<std::size_t> &difference) {
    if (difference)
        text << "verify: flash differs from the image first at address " << hex(*difference, 6) << "\n";
    else
        text << "verify: the flash holds the image\n";
}

void runFlash(Tool &tool, const FlashOptions &o) {
    constexpr const char *exportName = "omraSetVraxFpgaConfigFlashFile";
    const bool reading = !o.readFile.empty(), verifyingOnly = !o.verifyOnly.empty();
    // Both choices are strings inside o, so this refers to one of them without a copy and is valid
    // as long as o is.
    const std::string &imagePath = verifyingOnly ? o.verifyOnly : o.image;
    // Stays empty when reading, since that mode has no image to load or compare.
    std::vector<std::uint8_t> image;
    // The same checks as the export, before the board is touched.
    if (!reading) tool.check(loadFlashImage(imagePath, image), exportName, imagePath);

    Session boards = tool.openBoards();
    // A board whose FPGA holds no configuration does not report ready; that
    // is when its flash most needs programming.
    boards.requireCaptureBoard(false);
    const std::uint32_t handle = boards.fpgaHandle();

    if (reading) {
        // The whole copy is held in memory and the board is closed before the file is opened, so a
        // slow or failing disk does not keep the board in use.
        const std::vector<std::uint8_t> back = readBack(tool, handle, o.readBytes, "reading");
        boards.close();
        // Cleared so that a nonzero value below comes from the file operations that follow and not
        // from an earlier call.
        errno = 0;
        std::ofstream out(o.readFile, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char *>(back.data()), std::streamsize(back.size()));
        // The flush brings out errors, such as a full disk, that the stream's destructor could not
        // report. A failed open or write leaves the stream failed too, so this one test covers all
        // three; OMRA_ERR_FAILED stands in when errno was not set.
        if (!out.flush()) throw ToolError(errno ? errno : OMRA_ERR_FAILED, "writeFile", "the flash's copy " + o.readFile);
        std::ostringstream text;
        text << "read " << back.size() << " bytes (" << pagesOf(back.size()) << " pages) of the flash into "
             << o.readFile << "\n";
        tool.emit(report::flashRead(o.readFile, back.size(), pagesOf(back.size())), text.str());
        return;
    }

    if (!verifyingOnly) {
        // The bar lives only in this block, so its line is ended before the verifying bar starts
        // another.
        ProgressBar bar(!tool.json());
        tool.check(programFlash(handle, image,
                                [&](FlashPhase phase, std::size_t done, std::size_t total) {
                                    if (phase == FlashPhase::erasing) {
                                        // Erasing has no bar: the call with done at 0 prints the
                                        // notice and later calls of that phase print nothing.
                                        if (done == 0 && !tool.json())
                                            std::cerr << "erasing the flash...\n";
                                    } else {
                                        bar.update(done, total, "programming");
                                    }
                                    return true;
                                }),
                   exportName, imagePath);
    }
    // --verify-only forces the comparison; after programming it runs unless --no-verify was given.
    const bool verify = verifyingOnly || !o.noVerify;
    std::optional<std::size_t> difference;
    // Reads back only as many bytes as the image has. A 1 MiB image can therefore match whatever
    // the flash holds beyond its first 1 MiB.
    if (verify) difference = operations::firstDifference(image, readBack(tool, handle, image.size(), "verifying"));
    boards.close();

    std::ostringstream text;
    if (verifyingOnly)
        text << "compared " << image.size() << " bytes (" << pagesOf(image.size()) << " pages) with " << imagePath
             << ", nothing written\n";
    else
        text << "programmed " << image.size() << " bytes (" << pagesOf(image.size()) << " pages) from "
             << imagePath << "\n";
    if (verify) describeVerification(text, difference);
    else text << "not verified (--no-verify)\n";
    // A mismatch is a result and not an exception: the report is still emitted, and the exit
    // status of 1 tells a script. This holds after programming as well as for --verify-only.
    if (difference) tool.setExitStatus(1);
    tool.emit(report::flashed(imagePath, image.size(), pagesOf(image.size()), verify, difference), text.str());
}

}  // namespace

void addFlashCommands(CLI::App &app, Tool &tool) {
    auto o = std::make_shared<FlashOptions>();
    auto *flash = app.add_subcommand(
        "flash", "Write an image file into the FPGA's configuration flash and verify it; or read "
                 "the flash back (--read), or compare it with an image (--verify-only)");
    auto *image = flash->add_option("image", o->image, "Image file, raw bytes (16 MiB at most)");
    auto *noVerify = flash->add_flag("--no-verify", o->noVerify, "Do not read the flash back after writing");
    auto *verify = flash->add_flag("--verify", o->verifyFlag, "Verify after writing (the default)");
    verify->excludes(noVerify);
    auto *read = flash->add_option("--read", o->readFile, "Read the whole flash (or --bytes) into FILE");
    // Needs --read, so a byte count given with another mode is a parse error instead of being
    // ignored. The lower bound of 1 rules out an empty read.
    auto *bytes = flash->add_option("--bytes", o->readBytes, "With --read: bytes from address 0 (default: 16 MiB)")
                      ->check(CLI::Range(std::size_t(1), flashCapacityBytes))
                      ->needs(read);
    (void)bytes;
    auto *verifyOnly = flash->add_option("--verify-only", o->verifyOnly,
                                         "Compare the flash with IMAGE without writing; exit 1 when it differs");
    // excludes() returns the option it is called on, so the whole chain applies to --read.
    read->excludes(image)->excludes(verifyOnly)->excludes(noVerify)->excludes(verify);
    verifyOnly->excludes(image)->excludes(noVerify)->excludes(verify);
    flash->callback([&tool, o, image, read, verifyOnly] {
        // The positional image cannot be marked required, because --read and --verify-only work
        // without it. The parser rejects combinations of the three, and this test catches the case
        // where none is given.
        if (!image->count() && !read->count() && !verifyOnly->count())
            throw std::invalid_argument("flash: give an IMAGE to write, --read FILE or --verify-only IMAGE");
        runFlash(tool, *o);
    });
}

}  // namespace omra::tool

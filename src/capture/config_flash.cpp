// Erasing and programming the FPGA's configuration flash.
#include "capture/config_flash.hpp"

#include <algorithm>
#include <cstdio>

#include "files/file.hpp"
#include "omra/omra.h"

namespace omra::capture {

namespace {

// Erases, programs and reads a serial NOR flash through captureWrite and captureRead, and loads
// the image to write. A programming run moves d.board.flashProgrammingState from 0 to 1 at begin,
// to 2 with the first page and back to 0 at end, so end needs at least one page. Pin 1 is held
// during flash work when pin 2 reads 0. programFlashImage runs the whole sequence and resets pin
// and state if it stops between begin and end.
constexpr std::uint8_t busyBit = 0x01;

// Changes only the stored setting; applyCapturePins has to follow before the pin itself changes.
void holdPin1(Devices &d) { d.board.capturePinSettings.pin[0] = {1, 0}; }
void releasePin1(Devices &d) { d.board.capturePinSettings.pin[0] = {0, 0}; }
bool pin1Held(const Devices &d) { return d.board.capturePinSettings.pin[0].direction == 1; }

Status sendCommand(Devices &d, Word handle, std::uint8_t command) {
    const std::uint8_t control[1] = {command};
    return captureWrite(d, handle, flashTarget, control, 1, nullptr, 0);
}

// Reads the status byte back to back until the busy bit clears. The read
// that starts at the deadline is the last one.
Status waitNotBusy(Devices &d, Word handle, std::uint64_t timeoutMs) {
    const std::uint64_t deadline = d.clock.nowMs() + timeoutMs;
    const std::uint8_t control[1] = {FlashReadStatus};
    for (;;) {
        // Taken before the read, so a slow read cannot cause a timeout by itself. With 50 ms from
        // time 1000, a busy answer to a read begun at 1049 leads to another read, one begun at
        // 1050 does not; a timeout of 0 still gives one read.
        const bool last = d.clock.nowMs() >= deadline;
        std::uint8_t status = 0;
        if (Status s = captureRead(d, handle, flashTarget, control, 1, &status, 8)) return s;
        if (!(status & busyBit)) return 0;
        if (last) return OMRA_ERR_FLASH_TIMEOUT;
    }
}

}  // namespace

Status flashEraseChip(Devices &d, Word handle) {
    if (handle == 0) return OMRA_ERR_FAILED;
    const Word level = readUpperPin2(d, handle);
    if (level == 0) {
        holdPin1(d);
        if (Status s = applyCapturePins(d, handle)) return s;
    }
    if (Status s = setCaptureSpiClock(d, handle, registerClockHz)) return s;
    // Serial NOR flashes drop the write enable after each erase or program and ignore such a
    // command without it, so it is sent anew every time.
    if (Status s = sendCommand(d, handle, FlashWriteEnable)) return s;
    if (Status s = sendCommand(d, handle, FlashChipErase)) return s;
    if (Status s = waitNotBusy(d, handle, chipEraseTimeoutMs)) return s;
    if (level == 0) {
        releasePin1(d);
        if (Status s = applyCapturePins(d, handle)) return s;
    }
    return 0;
}

Status flashBeginProgramming(Devices &d, Word handle) {
    if (d.board.flashProgrammingState != 0) return OMRA_ERR_FLASH_STATE;
    if (handle == 0) return OMRA_ERR_FAILED;
    // Stored because flashEndProgramming must undo what was done here, and pin 2 may read
    // differently by then.
    d.board.pinLevelAtBegin = readUpperPin2(d, handle);
    if (d.board.pinLevelAtBegin == 0) {
        holdPin1(d);
        if (Status s = applyCapturePins(d, handle)) return s;
    }
    d.board.flashProgrammingState = 1;
    return setCaptureSpiClock(d, handle, registerClockHz);
}

Status flashProgramPage(Devices &d, Word handle, std::uint32_t address, std::uint32_t count,
                        const std::uint8_t *bytes) {
    if (d.board.flashProgrammingState != 1 && d.board.flashProgrammingState != 2)
        return OMRA_ERR_FLASH_STATE;
    if (handle == 0) return OMRA_ERR_FAILED;
    if (Status s = sendCommand(d, handle, FlashWriteEnable)) return s;
    // High byte first: address 0x012300 goes out as 01 23 00, and bits above 24 are dropped. Such
    // flashes wrap inside a page, so address and count must not cross a 256-byte boundary.
    const std::uint8_t control[4] = {FlashPageProgram, std::uint8_t(address >> 16),
                                     std::uint8_t(address >> 8), std::uint8_t(address)};
    if (Status s = captureWrite(d, handle, flashTarget, control, 4, bytes, count)) return s;
    if (Status s = waitNotBusy(d, handle, pageProgramTimeoutMs)) return s;
    d.board.flashProgrammingState = 2;
    return 0;
}

Status flashEndProgramming(Devices &d, Word handle) {
    if (d.board.flashProgrammingState != 2) return OMRA_ERR_FLASH_STATE;
    if (handle == 0) return OMRA_ERR_FAILED;
    if (d.board.pinLevelAtBegin == 0) {
        releasePin1(d);
        if (Status s = applyCapturePins(d, handle)) return s;
    }
    d.board.flashProgrammingState = 0;
    return 0;
}

Status flashRead(Devices &d, Word handle, std::uint32_t address, std::size_t count,
                 std::uint8_t *out) {
    if (handle == 0) return OMRA_ERR_FAILED;
    // Reading is flash work too: pin 1 holds the flash while pin 2 reads 0,
    // as for programming (unless a programming run holds it already).
    const bool hold = !pin1Held(d) && readUpperPin2(d, handle) == 0;
    if (hold) {
        holdPin1(d);
        if (Status s = applyCapturePins(d, handle)) {
            // Clears the stored setting, or the next flashRead would take pin 1 as already held
            // and skip applying it.
            releasePin1(d);
            return s;
        }
    }
    auto read = [&]() -> Status {
        if (Status s = setCaptureSpiClock(d, handle, registerClockHz)) return s;
        for (std::size_t done = 0; done < count;) {
            // A count of 10000 is read as 4096, 4096 and 1808 bytes, each with its own command and
            // address. captureRead takes its length in bits, hence n * 8.
            const std::size_t n = std::min(flashReadChunk, count - done);
            const std::uint32_t at = std::uint32_t(address + done);
            const std::uint8_t control[4] = {FlashRead, std::uint8_t(at >> 16),
                                             std::uint8_t(at >> 8), std::uint8_t(at)};
            if (Status s = captureRead(d, handle, flashTarget, control, 4, out + done, Word(n * 8)))
                return s;
            done += n;
        }
        return 0;
    };
    Status s = read();
    // Released on every way out, a failed read included.
    if (hold) {
        releasePin1(d);
        const Status released = applyCapturePins(d, handle);
        if (s == 0) s = released;
    }
    return s;
}

Status loadFlashImage(const char *path, std::vector<std::uint8_t> &image) {
    image.clear();
    if (!path) return OMRA_ERR_FLASH_IMAGE;
    files::File file = files::openFile(path, "rb");
    if (!file) return OMRA_ERR_FLASH_IMAGE;
    // Read in blocks until the end, or until one byte more than fits.
    std::vector<std::uint8_t> block(65536);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        image.insert(image.end(), block.begin(), block.begin() + std::ptrdiff_t(got));
        // Checked after each block, so an oversized file ends the loop early. Exactly 16777216
        // bytes, 256 full blocks, still passes.
        if (image.size() > flashCapacity) return image.clear(), OMRA_ERR_FLASH_IMAGE;
    }
    // fread gives 0 both at the end and on an error; without this check a partly read image would
    // be accepted.
    if (std::ferror(file.get())) return image.clear(), OMRA_ERR_FLASH_IMAGE;
    if (image.empty()) return OMRA_ERR_FLASH_STATE;
    return 0;
}

Status programFlashImage(Devices &d, Word handle, const std::uint8_t *image, std::size_t size,
                         const FlashProgress &progress) {
    if (Status s = flashEraseChip(d, handle)) return s;
    // From here on a stopped run must not leave pin 1 held or the state
    // behind, or every later run would fail in its begin step.
    auto abandon = [&](Status s) {
        // Begin can fail with pin 1 held and the state still 0, so the pin setting itself is
        // tested. The result of applyCapturePins is dropped to keep the error that stopped the
        // run.
        if (pin1Held(d)) {
            releasePin1(d);
            applyCapturePins(d, handle);
        }
        d.board.flashProgrammingState = 0;
        return s;
    };
    if (Status s = flashBeginProgramming(d, handle)) return abandon(s);
    // Rounds up: 1000 bytes make 4 pages, the last of 1000 - 768 = 232 bytes. A size of 0 makes
    // none, and flashEndProgramming then gives OMRA_ERR_FLASH_STATE with the chip already erased.
    const std::size_t pages = (size + flashPageSize - 1) / flashPageSize;
    for (std::size_t k = 0; k < pages; ++k) {
        if (progress && !progress(k, pages)) return abandon(OMRA_ERR_CANCELLED);
        const std::size_t offset = k * flashPageSize;
        const std::size_t count = std::min(flashPageSize, size - offset);
        if (Status s = flashProgramPage(d, handle, std::uint32_t(offset), std::uint32_t(count),
                                        image + offset))
            return abandon(s);
    }
    if (progress) progress(pages, pages);
    if (Status s = flashEndProgramming(d, handle)) return abandon(s);
    if (Status s = initCaptureSpiChannel(d, handle)) return s;
    d.clock.sleepMs(afterProgrammingPauseMs);
    return 0;
}

Status programFlashFile(Devices &d, Word handle, const char *path) {
    std::vector<std::uint8_t> image;
    // Loaded before anything is sent, so an unusable file leaves the flash contents as they were.
    if (Status s = loadFlashImage(path, image)) return s;
    return programFlashImage(d, handle, image.data(), image.size());
}

}  // namespace omra::capture

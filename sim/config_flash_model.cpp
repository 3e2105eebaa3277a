// The simulated configuration flash: its commands, busy times and memory.
#include "sim/config_flash_model.hpp"

#include <algorithm>
#include <array>

namespace omra::sim {

namespace {

constexpr std::uint8_t cmdWriteEnable = 0x06, cmdWriteDisable = 0x04, cmdChipErase = 0xC7,
                       cmdChipEraseAlt = 0x60, cmdReadStatus = 0x05, cmdPageProgram = 0x02,
                       cmdRead = 0x03;

// The address follows the command byte, highest byte first: 02 01 23 45 gives 0x012345. Callers
// check for four control bytes before calling.
std::uint32_t address24(const std::vector<std::uint8_t> &control) {
    return std::uint32_t(control[1]) << 16 | std::uint32_t(control[2]) << 8 | control[3];
}

}  // namespace

void ConfigFlashModel::touch() {
    // Until this runs, byteAt answers with the blank pattern, so a flash that is never changed
    // costs no 16 MiB buffer.
    if (memory_.empty()) memory_.assign(capacity, blankPattern);
}

std::vector<std::uint8_t> ConfigFlashModel::contents(std::size_t address, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = byteAt(address + i);
    return out;
}

Status ConfigFlashModel::write(SimBench &bench, const std::vector<std::uint8_t> &control,
                               Word controlBits, const std::vector<std::uint8_t> &data,
                               Word dataBits) {
    // Frames must be whole bytes with matching bit counts. A rejected frame still returns 0 and
    // shows up in the counter alone.
    if (control.empty() || controlBits != 8 * control.size() || dataBits != 8 * data.size()) {
        ++malformedFrames;
        return 0;
    }
    const std::uint8_t command = control[0];
    // Checked ahead of the command switch, so even a write enable sent while busy is dropped and
    // must be sent again afterwards.
    if (busy(bench)) {
        ++ignoredCommands;
        return 0;
    }
    switch (command) {
    case cmdWriteEnable: writeEnabled_ = true; return 0;
    case cmdWriteDisable: writeEnabled_ = false; return 0;
    case cmdChipErase:
    case cmdChipEraseAlt:
        if (control.size() != 1 || !data.empty()) break;
        if (!writeEnabled_) {
            ++ignoredCommands;
            return 0;
        }
        memory_.assign(capacity, 0xFF);
        // Erase and page program each use up the latch, so every one needs its own write enable.
        writeEnabled_ = false;
        busyUntilUs_ = bench.nowUs() + chipEraseUs;
        ++erases;
        return 0;
    case cmdPageProgram: {
        if (control.size() != 4) break;
        if (!writeEnabled_) {
            ++ignoredCommands;
            return 0;
        }
        const std::uint32_t address = address24(control);
        // Clears the low eight address bits: 0x0123F0 lies in page 0x012300. Twenty bytes sent
        // there fill 0xF0 to 0xFF, then 0x00 to 0x03 of the same page.
        const std::uint32_t page = address & ~std::uint32_t(pageSize - 1);
        // Bytes past the end of the page wrap to its start; a later byte
        // replaces an earlier one at the same place.
        std::array<std::uint8_t, pageSize> latch;
        // 0xFF changes nothing when ANDed into memory, so places that receive no data keep their
        // value.
        latch.fill(0xFF);
        for (std::size_t i = 0; i < data.size(); ++i)
            latch[(address + i) % pageSize] = data[i];
        // Memory must exist before the AND below. On never-erased flash the data combines with
        // 0xCC: programming 0x0F leaves 0x0C.
        touch();
        // Programming only clears bits.
        for (std::size_t j = 0; j < pageSize; ++j) memory_[page + j] &= latch[j];
        writeEnabled_ = false;
        busyUntilUs_ = bench.nowUs() + pageProgramUs;
        // Logs the address and length as sent, before page masking and wrapping.
        pageWrites.push_back({address, data.size(), bench.nowUs()});
        return 0;
    }
    default: break;
    }
    ++malformedFrames;
    return 0;
}

Status ConfigFlashModel::read(SimBench &bench, const std::vector<std::uint8_t> &control,
                              Word controlBits, Word dataBits, std::uint8_t *out) {
    // Rounds up to whole bytes, so out must have room for the partial last one.
    const std::size_t bytes = (dataBits + 7) / 8;
    if (control.empty() || controlBits != 8 * control.size()) {
        ++malformedFrames;
        return 0;
    }
    // Answered even while busy, so a caller can poll for the end of an erase or program. Bit 0 is
    // busy and bit 1 the write-enable latch: 0x01 during a program, 0x02 after a write enable.
    if (control[0] == cmdReadStatus && control.size() == 1) {
        ++statusReads;
        const std::uint8_t status =
            std::uint8_t((busy(bench) ? 0x01 : 0) | (writeEnabled_ ? 0x02 : 0));
        std::fill_n(out, bytes, status);  // the status repeats while clocked
        return 0;
    }
    if (control[0] == cmdRead && control.size() == 4 && !busy(bench)) {
        const std::uint32_t address = address24(control);
        for (std::size_t i = 0; i < bytes; ++i) out[i] = byteAt(address + i);
        return 0;
    }
    // Neither path writes to out, so the caller's buffer keeps what it held.
    if (busy(bench)) ++ignoredCommands;
    else ++malformedFrames;
    return 0;
}

}  // namespace omra::sim

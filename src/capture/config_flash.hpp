// The FPGA's configuration flash on chip-select line 0: a serial NOR flash
// erased whole and written page by page from an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/capture_port.hpp"

namespace omra::capture {

inline constexpr std::size_t flashPageSize = 256;
// 24-bit addresses: 65536 pages.
inline constexpr std::size_t flashCapacity = std::size_t(1) << 24;
// Bounds of the busy polls.
inline constexpr std::uint64_t chipEraseTimeoutMs = 400000;
inline constexpr std::uint64_t pageProgramTimeoutMs = 50;
// Pause after the channel is re-initialised at the end of a programming run.
inline constexpr std::uint32_t afterProgrammingPauseMs = 100;
// Bytes per read transaction of flashRead.
inline constexpr std::size_t flashReadChunk = 4096;

enum FlashCommand : std::uint8_t {
    FlashWriteEnable = 0x06,
    FlashChipErase = 0xC7,
    FlashReadStatus = 0x05,
    FlashPageProgram = 0x02,
    FlashRead = 0x03,
};

// Erases the whole chip, holding pin 1 low meanwhile when pin 2 reads 0.
Status flashEraseChip(Devices &d, Word handle);
// State 0 -> 1; remembers pin 2 and holds pin 1 when it reads 0.
Status flashBeginProgramming(Devices &d, Word handle);
// Writes 1..256 bytes at address (24 bits sent); states 1 or 2 -> 2.
Status flashProgramPage(Devices &d, Word handle, std::uint32_t address, std::uint32_t count,
                        const std::uint8_t *bytes);
// State 2 -> 0; releases pin 1 when begin held it.
Status flashEndProgramming(Devices &d, Word handle);

// Reads count bytes from address; touches no programming state.
Status flashRead(Devices &d, Word handle, std::uint32_t address, std::size_t count,
                 std::uint8_t *out);

// Loads an image: OMRA_ERR_FLASH_IMAGE for no path, a file that cannot be
// opened or one larger than the flash; OMRA_ERR_FLASH_STATE for an empty one.
Status loadFlashImage(const char *path, std::vector<std::uint8_t> &image);

// Called before each page and once after the last, with the pages written and
// the pages in all; false before a page cancels the run.
using FlashProgress = std::function<bool(std::size_t written, std::size_t pages)>;

// Erase, begin, the pages, end, channel re-initialisation, 100 ms pause. A
// run that stops between begin and end (a failure, or OMRA_ERR_CANCELLED
// when progress asks) releases pin 1 and returns to state 0 so that the next
// run can program.
Status programFlashImage(Devices &d, Word handle, const std::uint8_t *image, std::size_t size,
                         const FlashProgress &progress = {});

// The whole programming from an image file.
Status programFlashFile(Devices &d, Word handle, const char *path);

}  // namespace omra::capture

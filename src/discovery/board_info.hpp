// What the capture board reports of itself: status flags, read-back fields
// of FPGA registers, the library's version and a text of its identity record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/devices.hpp"

namespace omra::discovery {


inline constexpr const char *libraryVersion = "V1.1";
// Characters of identity text 3 that omraGetVraxInfo hands out.
inline constexpr std::size_t identityTextChars = 7;

// Fields of CaptureSetup (6), ClockControl (12) and registers 14 and 15.
struct FpgaInfo {
    std::uint8_t setupField;   // register 6 bits 4..6, OR-ed with bit 7 shifted to bit 2
    std::uint8_t clockField;   // register 12 bits 5..6
    std::uint8_t clockFlag;    // register 12 bit 7
    std::uint8_t register14;   // register 14 bits 0..2
    std::uint8_t register15;   // register 15, whole
};

// Reads registers 6, 12, 14 and 15 in this order. Codes 0, 1 (handle 0 or no
// output) or the status of the register read.
Status readFpgaInfo(Devices &d, Word fpgaHandle, FpgaInfo *info);

// Codes of copyLibraryVersion alone: getVraxInfo always hands it a buffer
// large enough, so no export returns them.
inline constexpr Status versionNoDestination = 59;
inline constexpr Status versionDestinationTooSmall = 60;

// Copies the version text with its terminating zero. Codes 0,
// versionNoDestination or versionDestinationTooSmall (fewer than 5 bytes).
Status copyLibraryVersion(char *destination, std::size_t size);

// The whole of omraGetVraxInfo. Version and identity text are written without
// a terminating zero: 4 characters, and at most 7.
Status getVraxInfo(Devices &d, Word fpgaHandle, std::uint8_t *statusFlags,
                   std::uint8_t *setupField, std::uint8_t *clockField, std::uint8_t *clockFlag,
                   std::uint8_t *register14Field, std::uint8_t *register15, char *version,
                   char *identityText);

}  // namespace omra::discovery

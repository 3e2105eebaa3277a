// Reading what the capture board reports of itself.
#include "discovery/board_info.hpp"

#include <cstring>

#include "capture/capture_port.hpp"
#include "discovery/identity_record.hpp"
#include "omra/omra.h"

namespace omra::discovery {

// The four registers are read into locals first, so a failed read leaves *info unchanged. As an
// example of the folded field, setup = 0x90 gives 1 from bits 4 to 6 and 4 from bit 7, together 5.
Status readFpgaInfo(Devices &d, Word fpgaHandle, FpgaInfo *info) {
    if (fpgaHandle == 0 || info == nullptr) return OMRA_ERR_FAILED;
    std::uint8_t setup = 0, clock = 0, r14 = 0, r15 = 0;
    if (Status s = capture::fpgaReadRegister(d, fpgaHandle, capture::CaptureSetup, &setup)) return s;
    if (Status s = capture::fpgaReadRegister(d, fpgaHandle, capture::ClockControl, &clock)) return s;
    if (Status s = capture::fpgaReadRegister(d, fpgaHandle, capture::InfoRegister14, &r14)) return s;
    if (Status s = capture::fpgaReadRegister(d, fpgaHandle, capture::InfoRegister15, &r15)) return s;
    // Bit 7 of CaptureSetup lands on bit 2 of the field, on top of bit 6.
    info->setupField = std::uint8_t(((setup >> 4) & 0x07) | ((setup >> 7) << 2));
    info->clockField = (clock >> 5) & 0x03;
    info->clockFlag = clock >> 7;
    info->register14 = r14 & 0x07;
    info->register15 = r15;
    return 0;
}

Status copyLibraryVersion(char *destination, std::size_t size) {
    if (destination == nullptr) return versionNoDestination;
    // The terminating zero counts: "V1.1" needs 5 bytes, and a size of 4 is refused with nothing
    // written.
    const std::size_t bytes = std::strlen(libraryVersion) + 1;
    if (size < bytes) return versionDestinationTooSmall;
    std::memcpy(destination, libraryVersion, bytes);
    return 0;
}

Status getVraxInfo(Devices &d, Word fpgaHandle, std::uint8_t *statusFlags,
                   std::uint8_t *setupField, std::uint8_t *clockField, std::uint8_t *clockFlag,
                   std::uint8_t *register14Field, std::uint8_t *register15, char *version,
                   char *identityText) {
    // Every pointer is checked before the board is accessed. The outputs are then filled in
    // stages: a failed register read leaves them all untouched, but a failed identity read comes
    // after the flags, fields and version were written.
    if (fpgaHandle == 0 || !statusFlags || !setupField || !clockField || !clockFlag ||
        !register14Field || !register15 || !version || !identityText)
        return OMRA_ERR_NULL_ARGUMENT;

    capture::BoardStatus status{};
    if (Status s = capture::readBoardStatus(d, fpgaHandle, &status)) return s;
    FpgaInfo info{};
    if (Status s = readFpgaInfo(d, fpgaHandle, &info)) return s;

    std::uint8_t flags = 0;
    // Flag k becomes bit k, so flags 0 and 2 alone give 0x05.
    for (int k = 0; k < 6; ++k) flags |= std::uint8_t((status.flag[k] & 1) << k);
    *statusFlags = flags;
    *setupField = info.setupField;
    *clockField = info.clockField;
    *clockFlag = info.clockFlag;
    *register14Field = info.register14;
    *register15 = info.register15;

    char work[10] = {};
    if (Status s = copyLibraryVersion(work, sizeof work)) return s;
    // Copies 4 characters without the zero; a caller who wants a string must terminate it.
    std::memcpy(version, work, std::strlen(libraryVersion));

    // The SPI engine's handle of the chip serves the USB device library too.
    IdentityFields fields{};
    if (Status s = readIdentityFromHandle(d.usb, usb::deviceHandleOf(fpgaHandle), &fields))
        return s;
    // Cuts the text at 7 characters, which bounds the strlen below. An empty text copies nothing,
    // so identityText keeps its old content.
    fields.slot3[identityTextChars] = '\0';
    std::memcpy(identityText, fields.slot3, std::strlen(fields.slot3));
    return 0;
}

}  // namespace omra::discovery

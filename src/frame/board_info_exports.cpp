// Exports of the board information and closing.
#include "discovery/board_close.hpp"
#include "discovery/board_info.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// Hands all three handles of a board to closeBoard in one call; FifoHandle goes by value, so the
// caller's own variable keeps its old value afterwards.
OMRA_API int32_t OMRA_CALL omraCloseBoard(uint32_t FpgaHandle, void *FifoHandle,
                                          uint32_t ConverterHandle) {
    return run([&](Devices &d) {
        return omra::discovery::closeBoard(d, FpgaHandle, FifoHandle, ConverterHandle);
    });
}

// Every argument after FpgaHandle is an output. Version and IdentityText come without a buffer
// size, so the caller must allot enough for what getVraxInfo writes.
OMRA_API int32_t OMRA_CALL omraGetVraxInfo(uint32_t FpgaHandle, uint8_t *StatusFlags,
                                           uint8_t *SetupField, uint8_t *ClockField,
                                           uint8_t *ClockFlag, uint8_t *Register14Field,
                                           uint8_t *Register15, char *Version,
                                           char *IdentityText) {
    return run([&](Devices &d) {
        return omra::discovery::getVraxInfo(d, FpgaHandle, StatusFlags, SetupField, ClockField,
                                            ClockFlag, Register14Field, Register15, Version,
                                            IdentityText);
    });
}

}  // extern "C"

// Exports of the board search.
#include "discovery/board_search.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// Search results come back through the four pointers, forwarded unchecked from here, while the
// return value carries only the status run yields.
OMRA_API int32_t OMRA_CALL omraSearchBoard(uint32_t *FpgaHandle, void **FifoHandle,
                                           uint32_t *ConverterHandle, uint8_t *DeviceType) {
    return run([&](Devices &d) {
        return omra::discovery::searchBoards(d, FpgaHandle, FifoHandle, ConverterHandle,
                                             DeviceType);
    });
}

}  // extern "C"

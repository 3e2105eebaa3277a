// The start every host session makes, whatever answers it: the search, then
// the capture board's information.
#pragma once

#include <cstdint>

#include "omra/omra.h"

namespace omra::fuzz {

struct Boards {
    std::uint32_t fpga = 0;
    void *fifo = nullptr;
    std::uint32_t converter = 0;
    std::uint8_t deviceType = 0;
};

inline Boards searchAndReadInfo() {
    Boards b;
    omraSearchBoard(&b.fpga, &b.fifo, &b.converter, &b.deviceType);
    std::uint8_t flags, setup, clock, clockFlag, r14, r15;
    char version[4], text[7];  // exactly what the export writes at most
    omraGetVraxInfo(b.fpga, &flags, &setup, &clock, &clockFlag, &r14, &r15, version, text);
    return b;
}

}  // namespace omra::fuzz

// The handles of one board search, closed on every way out: what a test and
// a sweep capture through.
#pragma once

#include <cstdint>
#include <string>

#include "omra/measurement.hpp"
#include "omra/omra.h"

namespace omra::measurement {

// The handles of one search, closed on every way out.
class Boards {
public:
    Boards() {
        status_ = omraSearchBoard(&fpga_, &fifo_, &converter_, &deviceType_);
        if (status_ != OMRA_OK) {
            const std::int32_t s = status_;
            close();
            throw MeasurementError(s, "omraSearchBoard",
                                   "the capture board was not found ready (search status " +
                                       std::to_string(s) + ")");
        }
    }
    ~Boards() { close(); }
    Boards(const Boards &) = delete;
    Boards &operator=(const Boards &) = delete;

    std::int32_t close() {
        if (!fifo_ && !converter_) return OMRA_OK;
        const std::int32_t s = omraCloseBoard(fpga_, fifo_, converter_);
        fifo_ = nullptr;
        converter_ = 0;
        return s;
    }

    std::uint32_t fpga_ = 0;
    void *fifo_ = nullptr;
    std::uint32_t converter_ = 0;
    std::uint8_t deviceType_ = OMRA_NO_CONVERTER;
    std::int32_t status_ = 0;
};

}  // namespace omra::measurement

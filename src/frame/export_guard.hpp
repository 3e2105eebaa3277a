// The one guard every export runs its body in: no exception crosses the C
// interface.
#pragma once

#include <new>

#include "omra/omra.h"
#include "usb/status.hpp"

namespace omra::frame {

// Runs body(); running out of memory gives `noMemory`, any other exception
// OMRA_ERR_FAILED.
template <Status noMemory = OMRA_ERR_NO_MEMORY, class Body>
Status guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return noMemory;
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

}  // namespace omra::frame

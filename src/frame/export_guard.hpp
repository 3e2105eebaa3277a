// The one guard every export runs its body in: no exception crosses the C
// interface.
#pragma once

#include <new>

#include "base/types.hpp"
#include "omra/omra.h"

namespace omra::frame {

// Thrown by boundDevices when the default platform's name (OMRA_PLATFORM)
// names no registered platform.
struct UnknownPlatform {};

// Runs body(); an unknown platform gives OMRA_ERR_UNKNOWN_PLATFORM, running
// out of memory `noMemory`, any other exception OMRA_ERR_FAILED.
template <Status noMemory = OMRA_ERR_NO_MEMORY, class Body>
Status guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const UnknownPlatform &) {
        return OMRA_ERR_UNKNOWN_PLATFORM;
    } catch (const std::bad_alloc &) {
        return noMemory;
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

}  // namespace omra::frame

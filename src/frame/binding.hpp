// The process binding: which platform the exports run on.
#pragma once

#include <cstdint>
#include <new>

#include "omra/omra.h"
#include "usb/devices.hpp"

namespace omra::frame {

// Thrown by boundDevices when the default platform's name (OMRA_PLATFORM)
// names no registered platform.
struct UnknownPlatform {};

// The bound platform with the capture board's process-wide state.
Devices &boundDevices();

// Runs one export's body against the bound platform; no exception leaves it.
template <class Body>
std::int32_t run(Body &&body) noexcept {
    try {
        return body(boundDevices());
    } catch (const UnknownPlatform &) {
        return OMRA_ERR_UNKNOWN_PLATFORM;
    } catch (const std::bad_alloc &) {
        return OMRA_ERR_NO_MEMORY;
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

}  // namespace omra::frame

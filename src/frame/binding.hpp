// The process binding: which platform the exports run on.
#pragma once

#include "frame/export_guard.hpp"
#include "usb/devices.hpp"

namespace omra::frame {

// The bound platform with the capture board's process-wide state.
Devices &boundDevices();

// Runs one export's body against the bound platform, inside the guard and
// inside one span of the platform's clock.
template <class Body>
Status run(Body &&body) noexcept {
    return guarded([&] {
        Devices &d = boundDevices();
        usb::ClockSpan span(d.clock);
        return body(d);
    });
}

}  // namespace omra::frame

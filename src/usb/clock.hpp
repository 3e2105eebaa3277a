// The only way the library waits.
#pragma once

#include <cstdint>

namespace omra::usb {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleepMs(std::uint32_t ms) = 0;
    // Monotonic milliseconds, for deadlines.
    virtual std::uint64_t nowMs() = 0;
};

// Sleeps for real, through the operating system.
Clock &systemClock();

}  // namespace omra::usb

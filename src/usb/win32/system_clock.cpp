// The Windows clock: the system's millisecond sleep and tick count, called
// through kernel32 itself so that every wait is one Sleep call.
#include <windows.h>

#include "usb/clock.hpp"

namespace omra::usb {

namespace {

class SystemClock final : public Clock {
public:
    void sleepMs(std::uint32_t ms) override { Sleep(ms); }
    std::uint64_t nowMs() override { return GetTickCount64(); }
};

}  // namespace

Clock &systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace omra::usb

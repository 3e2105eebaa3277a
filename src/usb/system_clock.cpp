// The clock on POSIX systems; Windows has its own in win32/.
#if !defined(_WIN32)

#include <chrono>
#include <thread>

#include "usb/clock.hpp"

namespace omra::usb {

namespace {

class SystemClock final : public Clock {
public:
    void sleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    std::uint64_t nowMs() override {
        using namespace std::chrono;
        return std::uint64_t(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

}  // namespace

Clock &systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace omra::usb

#endif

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

    // One export runs between these two calls, on one thread; spans nest,
    // and endSpan comes on every path out of the export. A clock whose
    // sleeps are only as fine as a system timer may hold a finer timer from
    // the span's first sleep to the end of the outermost span.
    virtual void beginSpan() {}
    virtual void endSpan() noexcept {}
};

// Marks one export's span on a clock for its lifetime.
class ClockSpan {
public:
    explicit ClockSpan(Clock &clock) : clock_(clock) { clock_.beginSpan(); }
    ~ClockSpan() { clock_.endSpan(); }
    ClockSpan(const ClockSpan &) = delete;
    ClockSpan &operator=(const ClockSpan &) = delete;

private:
    Clock &clock_;
};

// Sleeps for real, through the operating system.
Clock &systemClock();

}  // namespace omra::usb

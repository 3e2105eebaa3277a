// The Windows clock. Sleep is only as fine as the process's timer resolution,
// which is 15.625 ms unless the process asks for better: a 10 ms wait would
// last a whole tick. So from the first sleep of an export to its end the
// clock holds a 1 ms resolution, and gives it back before the export
// returns. Deadlines read the performance counter, which is finer than any
// wait (the tick count is as coarse as the timer).
#include <windows.h>

#include <mmsystem.h>

#include "usb/clock.hpp"

namespace omra::usb {

namespace {

constexpr UINT finestPeriodMs = 1;

// Per thread: each thread's exports raise and restore on their own, and
// timeBeginPeriod requests are counted by the system, so no thread's end can
// undo another's (nor a host's own request).
struct SpanState {
    unsigned depth = 0;
    bool asked = false;   // this span has tried to raise the resolution
    bool raised = false;  // and the system granted it
};
thread_local SpanState span;

class SystemClock final : public Clock {
public:
    void sleepMs(std::uint32_t ms) override {
        if (span.depth > 0 && !span.asked) {
            span.asked = true;
            span.raised = timeBeginPeriod(finestPeriodMs) == TIMERR_NOERROR;
        }
        Sleep(ms);
    }

    std::uint64_t nowMs() override {
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        const auto c = std::uint64_t(count.QuadPart), f = std::uint64_t(frequency.QuadPart);
        // Whole seconds first: the counter times 1000 could overflow.
        return c / f * 1000 + c % f * 1000 / f;
    }

    void beginSpan() override { ++span.depth; }

    void endSpan() noexcept override {
        if (span.depth == 0 || --span.depth > 0) return;
        if (span.raised) timeEndPeriod(finestPeriodMs);
        span = SpanState{};
    }
};

}  // namespace

Clock &systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace omra::usb

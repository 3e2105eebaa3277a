// The guard every export runs in: what each kind of exception becomes, and
// the clock's span, opened once around the body and closed on every path.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "frame/binding.hpp"

namespace omra::testing {
namespace {

// The bench's clock, with the spans it is told of.
class SpanClock final : public usb::Clock {
public:
    explicit SpanClock(sim::SimBench &bench) : bench_(bench) {}
    void sleepMs(std::uint32_t ms) override {
        // The wait still goes on to the bench, so simulated time advances as it would without the
        // recording.
        events.push_back("sleep " + std::to_string(ms));
        bench_.sleepMs(ms);
    }
    std::uint64_t nowMs() override { return bench_.nowMs(); }
    // Spans are only recorded here and not passed on to the bench.
    void beginSpan() override { events.push_back("begin"); }
    void endSpan() noexcept override { events.push_back("end"); }

    std::vector<std::string> events;

private:
    // Not owned: the bench must outlive this clock.
    sim::SimBench &bench_;
};

class ExportGuard : public ::testing::Test {
protected:
    // Declaration order matters: the clock refers to the bench and the binding points at both, so
    // the binding is built last and destroyed first.
    sim::Bench sim{"both"};
    SpanClock clock{sim.bench};
    ScopedPlatform bound{Platform{&sim.bench, &sim.bench, &clock}};
};

using Events = std::vector<std::string>;

struct ThrowCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*raise)();
    Status status;
};

void PrintTo(const ThrowCase &c, std::ostream *out) { *out << c.name; }

class Thrown : public ExportGuard, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(Thrown, BecomesItsCodeAndEndsTheSpan) {
    const ThrowCase &c = GetParam();
    EXPECT_EQ(c.status, frame::run([&](Devices &d) -> Status {
                  // Sleeping before the throw puts an event inside the span, so the list shows
                  // that "end" comes after the body's work.
                  d.clock.sleepMs(10);
                  c.raise();
                  // Reached only when raise returns, as in the "Nothing" row, which checks the
                  // same span on the normal path.
                  return 0;
              }));
    EXPECT_EQ((Events{"begin", "sleep 10", "end"}), clock.events);
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, Thrown,
    ::testing::Values(
        ThrowCase{"NoMemory", [] { throw std::bad_alloc(); }, OMRA_ERR_NO_MEMORY},
        ThrowCase{"Runtime", [] { throw std::runtime_error("gone"); }, OMRA_ERR_FAILED},
        ThrowCase{"NotAnException", [] { throw 7; }, OMRA_ERR_FAILED},
        ThrowCase{"UnknownPlatform", [] { throw frame::UnknownPlatform{}; },
                  OMRA_ERR_UNKNOWN_PLATFORM},
        ThrowCase{"Nothing", [] {}, OMRA_OK}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Guard, NoMemoryCanBeGivenItsOwnCode) {
    // The template argument replaces the code for bad_alloc, which run reports as
    // OMRA_ERR_NO_MEMORY in the table above. The lambda needs its written return type, since a
    // body that only throws would deduce void.
    EXPECT_EQ(OMRA_ERR_FAILED,
              frame::guarded<OMRA_ERR_FAILED>([]() -> Status { throw std::bad_alloc(); }));
}

TEST_F(ExportGuard, NestedRunsNestTheirSpans) {
    EXPECT_EQ(0, frame::run([](Devices &d) {
                  frame::run([](Devices &inner) {
                      inner.clock.sleepMs(2);
                      return Status(0);
                  });
                  // This wait comes after the inner run has returned, so it shows the outer span
                  // still open once the inner one has ended.
                  d.clock.sleepMs(1);
                  return Status(0);
              }));
    EXPECT_EQ((Events{"begin", "begin", "sleep 2", "end", "sleep 1", "end"}), clock.events);
}

#if !defined(_WIN32)
// On Windows the exports run in omra.dll, whose clock the Windows suite checks.
TEST_F(ExportGuard, AnExportsWaitsAllFallInsideOneSpan) {
    std::uint32_t handle = 0;
    auto &chip = sim.bench.chips.at(sim.parts.adcChip);
    // Opened on the bench directly, not through an export, so no span is recorded before the call
    // under test.
    ASSERT_EQ(0, sim.bench.openByNameAndLocation(chip.spiName.c_str(), chip.locationA, &handle));
    const std::uint16_t addresses[] = {0x0005, 0x0008};
    const std::uint8_t values[] = {1, 2};
    ASSERT_EQ(0, omraADCWriteRegisters(handle, 2, addresses, values));
    // Two registers give two waits of 10 ms, both between a single begin and end.
    EXPECT_EQ((Events{"begin", "sleep 10", "sleep 10", "end"}), clock.events);
}
#endif

}  // namespace
}  // namespace omra::testing

// What a sweep adds per point beyond its captures and analysis: the
// generator's round trips (each setting with its completion and error-queue
// queries) over the loopback SCPI socket, and a whole sweep's points of the
// smallest capture, whose bookkeeping (level loop, statistics, verdict,
// table row) is the rest.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "omra/instruments.hpp"
#include "omra/platform.hpp"
#include "omra/simulated_generator.hpp"
#include "omra/sweep.hpp"

namespace {

namespace ms = omra::measurement;
namespace in = omra::instruments;

struct SimWithGenerator {
    SimWithGenerator() {
        omra::bindPlatform("sim");
        generator = std::make_unique<omra::SimulatedGenerator>(*omra::boundSimulatedBench());
    }
    ~SimWithGenerator() {
        generator.reset();
        omra::unbindPlatform();
    }
    std::unique_ptr<omra::SimulatedGenerator> generator;
};

// One point's generator traffic: frequency and level, each checked.
void generatorRoundTrips(benchmark::State &state) {
    SimWithGenerator bench;
    auto g = in::SignalGenerator::connect(bench.generator->address(), in::genericCommands());
    double f = 1e6;
    for (auto _ : state) {
        g.setFrequency(f += 1);
        g.setLevelDbm(-3);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(generatorRoundTrips)->Unit(benchmark::kMicrosecond);

// A sweep of 16 points of one trial each, at a capture length.
void sweepPoints(benchmark::State &state) {
    SimWithGenerator bench;
    const ms::SweepPlan plan = ms::parseSweepPlan("generator = " + bench.generator->address() +
                                                      "\nfs = 100M\nfrequencies = range 1M 16M count 16\nsamples = " +
                                                      std::to_string(state.range(0)) + "\n",
                                                  "plan");
    for (auto _ : state) benchmark::DoNotOptimize(ms::runSweep(plan));
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(sweepPoints)->Arg(64)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

// Analysis of a full capture (2^22 samples): the transform and every figure,
// next to the bare transform of the same length with its plan made once, and
// the transform of a prime length; an odd length against the next power of
// two, time and peak heap; the C interface against an Analyzer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/fft_plans.hpp"
#include "omra/analysis.hpp"
#include "peak_heap.hpp"

namespace {

constexpr std::size_t fullCapture = std::size_t{1} << 22;

const std::vector<double> &capture() {
    static const std::vector<double> codes = [] {
        std::vector<double> x(fullCapture);
        for (std::size_t i = 0; i < fullCapture; ++i) {
            double turns = static_cast<double>((1048573 * i) % fullCapture) / fullCapture;
            x[i] = std::nearbyint(32767.5 + 32000 * std::sin(2 * std::numbers::pi * turns));
        }
        return x;
    }();
    return codes;
}

// The analysis library's own transform: Eigen's FFT of real input.
void BM_BareTransform(benchmark::State &state) {
    const auto &x = capture();
    omra::analysis::FftPlans plans;
    benchmark::DoNotOptimize(plans.forward(x).data()); // the plan
    for (auto _ : state)
        benchmark::DoNotOptimize(plans.forward(x).data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fullCapture));
}
BENCHMARK(BM_BareTransform)->Unit(benchmark::kMillisecond);

// A capture of a prime count of samples (2^22 - 3) goes through the chirp
// transform: two transforms of 1.5 N points or a little more (factors 2, 3
// and 5 alone) once its chirp's spectrum is made, against the one above.
void BM_PrimeLengthTransform(benchmark::State &state) {
    const std::vector<double> x(capture().begin(), capture().end() - 3);
    omra::analysis::FftPlans plans;
    benchmark::DoNotOptimize(plans.forward(x).data()); // the plan and the chirp
    for (auto _ : state)
        benchmark::DoNotOptimize(plans.forward(x).data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
BENCHMARK(BM_PrimeLengthTransform)->Unit(benchmark::kMillisecond);

// One Analyzer across captures, as the tool's trials use it: plans and
// windows are made on the first.
void BM_Analysis(benchmark::State &state) {
    const auto &x = capture();
    omra::analysis::SpectrumOptions options;
    options.fsHz = 100e6;
    options.window = static_cast<omra::analysis::Window>(state.range(0));
    omra::analysis::Analyzer analyzer;
    benchmark::DoNotOptimize(analyzer.analyze(x, options).snrDbc);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzer.analyze(x, options).snrDbc);
    state.SetLabel(std::string(omra::analysis::windowName(options.window)));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fullCapture));
}
BENCHMARK(BM_Analysis)
    ->Arg(static_cast<int>(omra::analysis::Window::None))
    ->Arg(static_cast<int>(omra::analysis::Window::BlackmanHarris7))
    ->Unit(benchmark::kMillisecond);

// A call of the C interface: the thread's plan and window of this length are
// kept between calls, as an Analyzer keeps them (against BM_Analysis/3).
void BM_AnalysisCInterface(benchmark::State &state) {
    const auto &x = capture();
    OmraSpectrumOptions options;
    omraDefaultSpectrumOptions(&options);
    options.fs_hz = 100e6;
    options.window = OMRA_WINDOW_BLACKMAN_HARRIS_7;
    OmraSpectrumResult result;
    for (auto _ : state) {
        omraAnalyzeSpectrum(x.data(), 1, fullCapture, &options, &result, nullptr, 0);
        benchmark::DoNotOptimize(result.record.SNR_C);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fullCapture));
}
BENCHMARK(BM_AnalysisCInterface)->Unit(benchmark::kMillisecond);

std::vector<double> sineOf(std::size_t n) {
    std::vector<double> x(n);
    const std::size_t cycles = n / 4 - 1;
    for (std::size_t i = 0; i < n; ++i) {
        double turns = static_cast<double>((cycles * i) % n) / static_cast<double>(n);
        x[i] = std::nearbyint(32767.5 + 32000 * std::sin(2 * std::numbers::pi * turns));
    }
    return x;
}

// The whole analysis of a length through one Analyzer, each against the next
// power of two: 2^24 + 3 (1549 x 10831) and 2^22 - 3 (a prime) through the
// chirp transform; 61 x 2^16, the dearest length Eigen's transform takes
// directly; 7 x 11 x 13 x 17 x 19 x 23 and 2 x 7^7, which it would take at
// six to twelve times the cost, through the chirp. `first_call_ms` is the
// analysis with a fresh Analyzer (plans, chirp and window made);
// `peak_bytes_per_sample` the most the heap held during it, the capture
// itself left out.
void BM_AnalysisOfLength(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> x = sineOf(n);
    omra::analysis::SpectrumOptions options;
    options.fsHz = 100e6;
    options.window = omra::analysis::Window::BlackmanHarris7;
    omra::analysis::Analyzer analyzer;
    const std::size_t before = omra::benchmarks::resetHeapPeak();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(analyzer.analyze(x, options).snrDbc);
    const std::chrono::duration<double, std::milli> first = std::chrono::steady_clock::now() - start;
    const double peak = static_cast<double>(omra::benchmarks::heapPeak() - before);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzer.analyze(x, options).snrDbc);
    state.counters["first_call_ms"] = first.count();
    state.counters["peak_bytes_per_sample"] = peak / static_cast<double>(n);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_AnalysisOfLength)
    ->Arg(int64_t{1} << 25)
    ->Arg((int64_t{1} << 24) + 3)
    ->Arg(int64_t{1} << 22)
    ->Arg((int64_t{1} << 22) - 3)
    ->Arg(61 * (int64_t{1} << 16))
    ->Arg(7 * 11 * 13 * 17 * 19 * 23)
    ->Arg(int64_t{1} << 23)
    ->Arg(2 * 7 * 7 * 7 * 7 * 7 * 7 * 7)
    ->Arg(int64_t{1} << 21)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

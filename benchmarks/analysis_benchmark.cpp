// Analysis of a full capture (2^22 samples): the transform and every figure,
// next to the bare transform of the same length with its plan made once, and
// the transform of a prime length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/fft_plans.hpp"
#include "omra/analysis.hpp"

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
// transform: three transforms of 2^23 points, against the one of 2^22 above.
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

// A call of the C interface: a fresh plan and window every time.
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

} // namespace

// Sample conversion of a full capture (4,194,304 pairs) for each family of
// rules, next to a plain copy of the same bytes and to the bit-by-bit rules.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/sample_format.hpp"
#include "sample_format_reference.hpp"

namespace {

using u16 = std::uint16_t;

// This is 2^22 pairs, so each 16-bit array takes 8 MiB. The same constant sizes the buffers and is
// the count given to the conversions, so the two cannot drift apart.
constexpr std::uint32_t fullCapture = 4194304;

// Raw input words are in t0 and t1, converted output in d0 and d1, each with one entry per pair.
struct Buffers {
    std::vector<u16> t0, t1, d0, d1;
};

// Built once, on the first call, and shared by the benchmarks here. Callers fetch it before their
// timed loop, so filling the arrays is not measured.
Buffers &buffers() {
    static Buffers b = [] {
        Buffers x;
        x.t0.resize(fullCapture);
        x.t1.resize(fullCapture);
        x.d0.assign(fullCapture, 0);
        x.d1.assign(fullCapture, 0);
        // A xorshift generator needs a nonzero seed, since zero would stay zero forever. The fixed
        // seed gives each run the same input.
        std::uint32_t s = 0x2545F491;
        for (std::uint32_t i = 0; i < fullCapture; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // One 32-bit state feeds both channels: 0x12345678 would store 0x5678 in t0 and 0x1234
            // in t1.
            x.t0[i] = static_cast<u16>(s);
            x.t1[i] = static_cast<u16>(s >> 16);
        }
        return x;
    }();
    return b;
}

struct Family {
    const char *name;
    std::uint8_t deviceType, port, lvdsMode, reverseBits;
    // It only scales the reported byte rate; the conversion is handed all four arrays either way.
    int channels;  // raw channels the rule reads (and output arrays it writes)
};

const Family families[] = {
    {"field_in_order_16bit_type33", 33, 0, 0, 0, 1},
    {"field_in_order_shift4_type21", 21, 0, 0, 0, 1},
    {"field_reversed_8bit_type0", 0, 0, 0, 0, 1},
    {"field_reversed_10bit_type7", 7, 0, 0, 0, 1},
    {"field_two_channel_type55", 55, 0, 0, 0, 2},
    {"lvds_mode0_width10_type21", 21, 1, 0, 0, 2},
    {"lvds_mode1_width10_type21", 21, 1, 1, 0, 2},
    {"lvds_mode0_width11_type41", 41, 1, 0, 0, 2},
    {"lvds_mode1_width11_type41", 41, 1, 1, 0, 2},
    {"lvds_mode0_width12_type25", 25, 1, 0, 0, 2},
    {"lvds_mode1_width12_type25", 25, 1, 1, 0, 2},
    {"lvds_mode0_width14_type29", 29, 1, 0, 0, 2},
    {"lvds_mode1_width14_type29", 29, 1, 1, 0, 2},
    {"lvds_mode0_width16_type33", 33, 1, 0, 0, 2},
    {"lvds_mode1_width16_type33", 33, 1, 1, 0, 2},
    {"lvds_mode2_reversed_type29", 29, 1, 2, 1, 2},
    {"lvds_mode2_shifted_type29", 29, 1, 2, 0, 2},
};

void account(benchmark::State &state, int channels) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * fullCapture);
    // Only the 16-bit words read are counted: a two-channel rule gives 4194304 * 2 * 2 = 16777216
    // bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fullCapture *
                            static_cast<std::int64_t>(sizeof(u16)) * channels);
}

// The conversion is a template argument, so both implementations run through the same timed loop.
template <auto Convert>
void convert(benchmark::State &state, Family f) {
    Buffers &b = buffers();
    for (auto _ : state) {
        Convert(f.deviceType, f.port, f.lvdsMode, f.reverseBits, fullCapture, b.t0.data(),
                b.t1.data(), b.d0.data(), b.d1.data());
        // Exposing the output pointers and then clobbering memory keeps the compiler from dropping
        // stores that nothing here reads.
        benchmark::DoNotOptimize(b.d0.data());
        benchmark::DoNotOptimize(b.d1.data());
        benchmark::ClobberMemory();
    }
    account(state, f.channels);
}

// The floor: copying the raw words the rule reads into the arrays it writes.
void copyChannels(benchmark::State &state) {
    const int channels = static_cast<int>(state.range(0));
    Buffers &b = buffers();
    for (auto _ : state) {
        std::memcpy(b.d0.data(), b.t0.data(), fullCapture * sizeof(u16));
        // A one-channel run copies half the bytes, matching the factor passed to account.
        if (channels == 2) std::memcpy(b.d1.data(), b.t1.data(), fullCapture * sizeof(u16));
        benchmark::DoNotOptimize(b.d0.data());
        benchmark::DoNotOptimize(b.d1.data());
        benchmark::ClobberMemory();
    }
    account(state, channels);
}
BENCHMARK(copyChannels)->Name("SampleFormat/memcpy")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The initializer runs for its side effect, registering two benchmarks per table row during static
// initialization.
const bool registered = [] {
    for (const Family &f : families) {
        benchmark::RegisterBenchmark((std::string("SampleFormat/convert/") + f.name).c_str(),
                                     convert<omra::capture::convertSamples>, f)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("SampleFormat/bitByBit/") + f.name).c_str(),
                                     convert<omra::reference::convertSamples>, f)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

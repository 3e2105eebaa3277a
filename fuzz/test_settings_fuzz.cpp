// The meanings `omra test` gives a test-settings file. Any eleven numbers
// and three words: a value outside its line's meaning stops the test with
// the settings code, and a plan that is made follows every line's meaning:
// width, sample count, channels, encoding, coherence (an odd number of
// periods prime to the sample count, Fs or Fin kept as the fixed parameter
// says), averaging, trials and storing.
#include <cstdint>
#include <numeric>
#include <string>

#include "fuzz_support.hpp"
#include "omra/measurement.hpp"
#include "omra/omra.h"

namespace {

using omra::fuzz::check;
namespace m = omra::measurement;

std::string word(omra::fuzz::Input &in) {
    std::string w;
    const std::size_t n = in.byte() % 12;
    for (std::size_t i = 0; i < n; ++i) w.push_back(char('!' + in.byte() % 94));
    return w;
}

// Mostly values near the meanings, sometimes any 32 bits.
std::int32_t value(omra::fuzz::Input &in, std::int32_t span) {
    const std::uint8_t how = in.byte();
    if (how < 0xE0) return std::int32_t(in.u32() % std::uint32_t(span));
    return std::int32_t(in.u32());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    omra::fuzz::Input in(data, size);
    m::TestSettings s;
    s.deviceName = word(in);
    StoreSettings &v = s.values;
    v.Resolution = value(in, 20);
    v.Fs = value(in, 200000000);
    v.Fin = value(in, 100000000);
    v.NumberOfSamples = value(in, 70000);
    v.DataStream = value(in, 4);
    v.DataEncoding = value(in, 3);
    v.Coherency = value(in, 3);
    v.FixedParameter = value(in, 3);
    v.EnableFftAveraging = value(in, 3);
    v.NumberOfTrials = value(in, 6);
    v.StoreToFile = value(in, 3);
    s.lineHeader = word(in);
    s.filePath = word(in);
    s.comments = word(in);

    const auto u = [](std::int32_t x) { return std::uint32_t(x); };
    const bool outside = u(v.Resolution) < 1 || u(v.Resolution) > 16 || u(v.NumberOfSamples) < 4 ||
                         u(v.NumberOfSamples) > 4194304 || u(v.DataStream) > 2 ||
                         u(v.DataEncoding) > 1 || u(v.Coherency) > 1 || u(v.FixedParameter) > 1 ||
                         u(v.EnableFftAveraging) > 1 || v.NumberOfTrials == 0 || u(v.StoreToFile) > 1;
    m::TestPlan plan;
    try {
        plan = m::planTest(s);
    } catch (const m::MeasurementError &e) {
        check(e.status() == OMRA_ERR_TEST_SETTINGS, "a settings file is refused with the settings code");
        return 0;
    }
    check(!outside, "a value outside its meaning stops the test");
    check(plan.resolutionBits == u(v.Resolution), "Resolution is the width");
    check(plan.samples == u(v.NumberOfSamples), "Number of samples is the capture's size");
    const std::vector<int> channels = v.DataStream == 0 ? std::vector<int>{0}
                                      : v.DataStream == 1 ? std::vector<int>{1}
                                                          : std::vector<int>{0, 1};
    check(plan.channels == channels, "Data stream names the channels");
    check(plan.encoding == (v.DataEncoding ? omra::analysis::Encoding::TwosComplement
                                           : omra::analysis::Encoding::OffsetBinary),
          "Data encoding names the encoding");
    check(plan.coherent == (v.Coherency == 1), "Coherency 1 is a coherent test");
    if (plan.coherent) {
        check(plan.cycles % 2 == 1 && std::gcd(plan.cycles, std::uint64_t(plan.samples)) == 1,
              "a coherent test takes an odd number of periods prime to the sample count");
        if (v.FixedParameter == 0) check(plan.fsHz == double(u(v.Fs)), "Fixed parameter 0 keeps Fs");
        else check(plan.finHz == double(u(v.Fin)), "Fixed parameter 1 keeps Fin");
    } else {
        check(plan.fsHz == double(u(v.Fs)) && plan.finHz == double(u(v.Fin)),
              "a test that is not coherent keeps Fs and Fin");
    }
    check(plan.averaged == (v.EnableFftAveraging == 1), "Enable FFT averaging 1 averages");
    check(plan.trials == u(v.NumberOfTrials) && plan.trials >= 1, "Number of trials is the captures");
    check(plan.storeSamples == (v.StoreToFile == 1), "Store to file 1 stores the samples");
    return 0;
}

// A host of the installed measurement workflow: writes a test-settings file,
// reads it back and plans the test, and reads a sample file in two forms.
#include <cstdio>
#include <string>
#include <vector>

#include <omra/files.hpp>
#include <omra/measurement.hpp>
#include <omra/version.h>

int main() {
    namespace ms = omra::measurement;
    ms::TestSettings s;
    s.deviceName = "ADC12";
    s.values = StoreSettings{12, 10000000, 1000000, 4096, 0, 0, 1, 0, 0, 2, 0};
    ms::writeTestSettings("host.set", s);
    const ms::TestPlan plan = ms::planTest(ms::readTestSettings("host.set"));
    const std::vector<std::uint16_t> codes{1, 2, 3};
    omra::writeSampleFile("host.npy", omra::SampleFileFormat::npy, codes);
    omra::writeSampleFile("host.csv", omra::SampleFileFormat::csv, codes);
    const bool same = omra::readSamples("host.npy").codes == codes && ms::readSampleFile("host.csv") == codes;
    std::printf("omra %s: plan of %u trials, %u samples; sample files %s\n", OMRA_VERSION_STRING,
                plan.trials, plan.samples, same ? "read back" : "differ");
    return plan.trials == 2 && plan.samples == 4096 && plan.coherent && same ? 0 : 1;
}

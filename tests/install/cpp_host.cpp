// A C++ host of the installed static library: binds the simulated bench by
// name, opens the bench session on it, captures, and uses the C++ API beside.
#include <cstdio>

#include <omra/bench.hpp>
#include <omra/platform.hpp>
#include <omra/session.hpp>

int main() {
    if (omra::bindPlatform("sim") != 0) return 2;
    try {
        omra::Session session;  // both boards found ready, or SessionError
        const auto readable = omra::readableRegisters();
        const omra::SampleFormat format = omra::sampleFormat(session.deviceType());
        omra::CaptureSettings settings;
        settings.samples = 64;
        const omra::Capture capture = session.capture(settings);
        session.close();
        std::printf("search %d readable %zu width %u captured %zu\n", int(session.searchStatus()),
                    readable.size(), format.width, capture.ch0.size());
        return readable.size() == 61 && format.width == 12 && capture.ch0.size() == 64 ? 0 : 1;
    } catch (const omra::SessionError &e) {
        std::printf("%s returned %d: %s\n", e.step().c_str(), int(e.status()), e.meaning().c_str());
        return 1;
    }
}

// The platform `d2xx` (Windows): the chips through their D2XX library and the
// same MPSSE/FIFO backend the Linux build runs over libftdi1, one
// process-wide backend made at first use. On x64 it is also what `native`
// names; on 32-bit Windows `native` stays the vendor libraries' binding and
// `d2xx` serves a machine without the SPI engine DLL.
#include <memory>

#include "omra/platform.hpp"
#include "usb/clock.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace omra::usb::ftdi {

namespace {

FtdiBackend &d2xxBackend() {
    static std::unique_ptr<Transport> transport = makeD2xxTransport();
    static FtdiBackend backend(*transport, systemClock());
    return backend;
}

class D2xxPlatform final : public PlatformInstance {
public:
    Platform platform() override {
        return Platform{&d2xxBackend(), &d2xxBackend(), &systemClock()};
    }
};

std::unique_ptr<PlatformInstance> makeD2xxPlatform(std::string_view argument) {
    if (!argument.empty()) return nullptr;
    return std::make_unique<D2xxPlatform>();
}

}  // namespace

void registerD2xxPlatforms() {
#if defined(_WIN64)
    registerPlatform("native", {""}, makeD2xxPlatform);
#endif
    registerPlatform("d2xx", {""}, makeD2xxPlatform);
}

}  // namespace omra::usb::ftdi

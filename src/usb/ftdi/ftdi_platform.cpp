// The platforms `ftdi` and, on Linux, `native`: the chips on the USB bus
// through libftdi1, one process-wide backend that both names bind.
#include <memory>

#include "omra/platform.hpp"
#include "usb/clock.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace omra::usb::ftdi {

namespace {

FtdiBackend &busBackend() {
    static std::unique_ptr<Transport> transport = makeLibftdiTransport();
    static FtdiBackend backend(*transport, systemClock());
    return backend;
}

// The backend is process-wide; the instance only names it.
class UsbBusPlatform final : public PlatformInstance {
public:
    Platform platform() override { return Platform{&busBackend(), &busBackend(), &systemClock()}; }
};

std::unique_ptr<PlatformInstance> makeUsbBusPlatform(std::string_view argument) {
    if (!argument.empty()) return nullptr;
    return std::make_unique<UsbBusPlatform>();
}

}  // namespace

void registerPlatforms() {
    registerPlatform("native", {""}, makeUsbBusPlatform);
    registerPlatform("ftdi", {""}, makeUsbBusPlatform);
}

}  // namespace omra::usb::ftdi

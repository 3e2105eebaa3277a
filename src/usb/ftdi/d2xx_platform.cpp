#include "usb/ftdi/d2xx_platform.hpp"

#include <memory>

#include "omra/platform.hpp"

namespace omra::usb::ftdi {

FtdiBackend &d2xxBackend() {
    static std::unique_ptr<Transport> transport = makeD2xxTransport();
    static FtdiBackend backend(*transport, systemClock());
    return backend;
}

namespace {

class D2xxPlatform final : public PlatformInstance {
public:
    Platform platform() override {
        return Platform{&d2xxBackend(), &d2xxBackend(), &systemClock()};
    }
};

}  // namespace

void registerD2xxPlatform() {
    registerPlatform("d2xx", {""},
                     [](std::string_view argument) -> std::unique_ptr<PlatformInstance> {
                         if (!argument.empty()) return nullptr;
                         return std::make_unique<D2xxPlatform>();
                     });
}

}  // namespace omra::usb::ftdi

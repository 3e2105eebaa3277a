// The platform `ftdi`: the chips on the USB bus through libftdi1, the same
// process-wide backend that Linux's `native` names.
#include <memory>

#include "omra/platform.hpp"
#include "usb/native_platform.hpp"

namespace omra::usb::ftdi {

namespace {

class UsbBusPlatform final : public PlatformInstance {
public:
    Platform platform() override {
        return Platform{&nativeSpiEngine(), &nativeUsbDevice(), &systemClock()};
    }
};

}  // namespace

void registerPlatforms() {
    registerPlatform("ftdi", {""},
                     [](std::string_view argument) -> std::unique_ptr<PlatformInstance> {
                         if (!argument.empty()) return nullptr;
                         return std::make_unique<UsbBusPlatform>();
                     });
}

}  // namespace omra::usb::ftdi

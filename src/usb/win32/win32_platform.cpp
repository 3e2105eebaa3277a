// The platform `native` on 32-bit Windows: the vendor DLLs, loaded on first
// use.
#include <memory>

#include "omra/platform.hpp"
#include "usb/clock.hpp"
#include "usb/win32/vendor_libraries.hpp"

namespace omra::usb::win32 {

namespace {

// The DLLs' operations are process-wide; the instance only names them.
class VendorLibraryPlatform final : public PlatformInstance {
public:
    Platform platform() override {
        return Platform{&nativeSpiEngine(), &nativeUsbDevice(), &systemClock()};
    }
};

}  // namespace

void registerPlatforms() {
    registerPlatform("native", {""},
                     [](std::string_view argument) -> std::unique_ptr<PlatformInstance> {
                         if (!argument.empty()) return nullptr;
                         return std::make_unique<VendorLibraryPlatform>();
                     });
}

}  // namespace omra::usb::win32

// Each backend built into the library has one registration function, called
// here. Explicit calls rather than static registrars: a static library's
// linker keeps only object files something refers to, and a registrar alone
// would be dropped from omra_static.
#include "frame/builtin_platforms.hpp"

#include <memory>

#include "omra/platform.hpp"
#include "usb/native_platform.hpp"

namespace omra {

#if OMRA_WITH_SIM
namespace sim {
void registerPlatforms();  // sim/sim_platform.cpp
}
#endif
#if !defined(_WIN32)
namespace usb::ftdi {
void registerPlatforms();  // src/usb/ftdi/ftdi_platform.cpp
}
#else
namespace usb::ftdi {
void registerD2xxPlatform();  // src/usb/ftdi/d2xx_platform.cpp
}
#endif

namespace frame {

namespace {

// The native interfaces are process-wide singletons; the instance only names
// them.
class NativePlatform final : public PlatformInstance {
public:
    Platform platform() override {
        return Platform{&usb::nativeSpiEngine(), &usb::nativeUsbDevice(), &usb::systemClock()};
    }
};

}  // namespace

void registerBuiltinPlatforms() {
    registerPlatform("native", {""},
                     [](std::string_view argument) -> std::unique_ptr<PlatformInstance> {
                         if (!argument.empty()) return nullptr;
                         return std::make_unique<NativePlatform>();
                     });
#if !defined(_WIN32)
    usb::ftdi::registerPlatforms();
#else
    usb::ftdi::registerD2xxPlatform();
#endif
#if OMRA_WITH_SIM
    sim::registerPlatforms();
#endif
}

}  // namespace frame
}  // namespace omra

#include "frame/binding.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "omra/platform.hpp"
#include "sim/presets.hpp"
#include "usb/native_platform.hpp"

namespace omra {

namespace {

struct Binding {
    std::optional<Platform> bound;
    CaptureBoardState board;
    std::unique_ptr<sim::Bench> envBench;  // from OMRA_PLATFORM=sim[:PRESET]
    std::optional<Devices> devices;
};

Binding &binding() {
    static Binding b;
    return b;
}

Platform defaultPlatform(Binding &b) {
    const char *env = std::getenv("OMRA_PLATFORM");
    std::string_view name = env ? env : "";
    if (name == "sim" || name.substr(0, 4) == "sim:") {
        if (!b.envBench) {
            std::string_view preset = name.size() > 4 ? name.substr(4) : "both";
            try {
                b.envBench = std::make_unique<sim::Bench>(preset);
            } catch (const std::invalid_argument &) {
                b.envBench = std::make_unique<sim::Bench>("none");
            }
        }
        auto &bench = b.envBench->bench;
        return Platform{&bench, &bench, &bench};
    }
    return Platform{&usb::nativeSpiEngine(), &usb::nativeUsbDevice(), &usb::systemClock()};
}

void rebind(Binding &b, std::optional<Platform> platform) {
    b.bound = platform;
    b.board = CaptureBoardState{};
    b.devices.reset();
}

}  // namespace

void bindPlatform(const Platform &platform) { rebind(binding(), platform); }

void unbindPlatform() { rebind(binding(), std::nullopt); }

ScopedPlatform::ScopedPlatform(const Platform &platform) {
    Binding &b = binding();
    if (b.bound) {
        saved_ = *b.bound;
        hadBinding_ = true;
    }
    rebind(b, platform);
}

ScopedPlatform::~ScopedPlatform() {
    rebind(binding(), hadBinding_ ? std::optional<Platform>(saved_) : std::nullopt);
}

namespace frame {

Devices &boundDevices() {
    Binding &b = binding();
    if (!b.devices) {
        Platform p = b.bound ? *b.bound : defaultPlatform(b);
        b.devices.emplace(Devices{*p.spi, *p.usb, *p.clock, b.board});
    }
    return *b.devices;
}

}  // namespace frame
}  // namespace omra

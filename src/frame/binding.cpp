// The process binding: binding a platform by name or directly, and the default one.
#include "frame/binding.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "omra/platform.hpp"

namespace omra {

namespace {

// State behind every bind, unbind and look-up here. An empty bound means nobody chose a platform,
// and the default applies.
struct Binding {
    std::optional<Platform> bound;
    // Owns the bound platform when it was bound by name.
    std::shared_ptr<PlatformInstance> instance;
    // Made from the default name when nothing is bound.
    std::shared_ptr<PlatformInstance> defaultInstance;
    CaptureBoardState board;
    // Built by boundDevices on first use and kept until the next rebind, so consecutive exports
    // share one set.
    std::optional<Devices> devices;
};

// A function-local static is constructed on the first call, so use during another file's static
// initialisation still finds it ready.
Binding &binding() {
    static Binding b;
    return b;
}

// The single place where the binding changes. Everything derived from the old platform goes with
// it: the cached default, the board state and the devices, which boundDevices then builds afresh.
void rebind(Binding &b, std::optional<Platform> platform,
            std::shared_ptr<PlatformInstance> instance) {
    b.bound = platform;
    b.instance = std::move(instance);
    b.defaultInstance.reset();
    b.board = CaptureBoardState{};
    b.devices.reset();
}

// The instance of the default name, made once; null for an unknown name.
PlatformInstance *defaultInstance(Binding &b) {
    // A null result is not remembered as an answer: after an unknown name the next call reads the
    // name again and retries.
    if (!b.defaultInstance) b.defaultInstance = makePlatform(defaultPlatformName());
    return b.defaultInstance.get();
}

}  // namespace

std::string defaultPlatformName() {
    const char *env = std::getenv("OMRA_PLATFORM");
    // A variable set to nothing counts as unset.
    return env && *env ? env : "native";
}

// Binds without an owner: the interfaces behind the platform's pointers must outlive the binding,
// and boundPlatformInstance returns null meanwhile.
void bindPlatform(const Platform &platform) { rebind(binding(), platform, nullptr); }

std::int32_t bindPlatform(std::string_view name) {
    std::shared_ptr<PlatformInstance> instance = makePlatform(name);
    // Returning before rebind leaves the current binding and board state as they were.
    if (!instance) return OMRA_ERR_UNKNOWN_PLATFORM;
    // Taken before the move below, which empties instance.
    const Platform platform = instance->platform();
    rebind(binding(), platform, std::move(instance));
    return OMRA_OK;
}

void unbindPlatform() { rebind(binding(), std::nullopt, nullptr); }

PlatformInstance *boundPlatformInstance() {
    Binding &b = binding();
    // Null for a directly bound platform; the default is not substituted.
    if (b.bound) return b.instance.get();
    return defaultInstance(b);
}

SimulatedBench *boundSimulatedBench() {
    PlatformInstance *instance = boundPlatformInstance();
    return instance ? instance->simulatedBench() : nullptr;
}

// Saves the explicit binding and shares ownership of its instance, so rebind cannot destroy it.
// Board state is not saved, so it starts fresh on entry and again on exit.
ScopedPlatform::ScopedPlatform(const Platform &platform) {
    Binding &b = binding();
    if (b.bound) {
        saved_ = *b.bound;
        savedInstance_ = b.instance;
        hadBinding_ = true;
    }
    rebind(b, platform, nullptr);
}

// With nothing bound before, this returns to the unbound state, and the default is made anew when
// next needed.
ScopedPlatform::~ScopedPlatform() {
    rebind(binding(), hadBinding_ ? std::optional<Platform>(saved_) : std::nullopt,
           std::move(savedInstance_));
}

namespace frame {

Devices &boundDevices() {
    Binding &b = binding();
    if (!b.devices) {
        Platform p{};
        if (b.bound) {
            p = *b.bound;
        } else if (PlatformInstance *instance = defaultInstance(b)) {
            p = instance->platform();
        } else {
            // Thrown before devices is filled, so a later call starts the look-up over.
            throw UnknownPlatform{};
        }
        b.devices.emplace(Devices{*p.spi, *p.usb, *p.clock, b.board});
    }
    return *b.devices;
}

}  // namespace frame
}  // namespace omra

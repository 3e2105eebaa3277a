/// @file
/// Platforms the exports run on, chosen by name, for C++ hosts, tests and the
/// omra tool that link the library's static form (omra_static).
///
/// A platform name reads like a URI prefix: `native`, `sim`, `sim:PRESET`.
/// The part before the first colon picks a registered platform; the rest (the
/// argument, empty when there is no colon) is handed to its factory, which
/// decides what it names. By default the exports use the platform that the
/// environment variable `OMRA_PLATFORM` names, or `native` without one (the
/// vendor DLLs on Windows; on Linux the native backend of the build). An
/// unknown name is never a silent empty bench: the exports that touch a
/// device return `OMRA_ERR_UNKNOWN_PLATFORM`, and bindPlatform(name) reports
/// it without changing the binding.
///
/// A host adds a platform of its own (a test bench, a backend of its own) by
/// calling registerPlatform():
///
/// @code
///   omra::registerPlatform(
///       "mine", {"", "fast"},
///       [](std::string_view argument) -> std::unique_ptr<omra::PlatformInstance> {
///           if (argument != "" && argument != "fast") return nullptr;
///           return std::make_unique<MyPlatform>(argument == "fast");
///       });
/// @endcode
///
/// The library's own backends register theirs the same way, each from one
/// function of its own; the build lists those functions
/// (OMRA_PLATFORM_REGISTRATIONS in CMakeLists.txt) and the library calls
/// them once, in that order, before the first look-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

namespace usb {
class SpiEngine;
class UsbDevice;
class Clock;
}  // namespace usb

class SimulatedBench;

/// The three interfaces every operation of the library runs on.
struct Platform {
    usb::SpiEngine *spi;  ///< SPI engine library (transactions, pins, channel set-up)
    usb::UsbDevice *usb;  ///< USB device library (device list, FIFO channel, user memory)
    usb::Clock *clock;    ///< the only way the library waits
};

/// A platform made from a name; owns what its interfaces live on (a
/// simulated bench, a USB context) for as long as it exists.
class PlatformInstance {
public:
    virtual ~PlatformInstance() = default;

    /// The interfaces the exports run on while this instance is bound.
    virtual Platform platform() = 0;

    /// The controls of a simulated bench, or null for real hardware.
    virtual SimulatedBench *simulatedBench() { return nullptr; }
};

/// Makes the instance of one platform from the argument of its name (the part
/// after "prefix:", empty for the bare prefix). Returns null when the argument
/// names nothing the platform knows.
using PlatformFactory =
    std::function<std::unique_ptr<PlatformInstance>(std::string_view argument)>;

/// Registers a platform under `prefix` (letters, digits and '-', no colon).
/// `arguments` lists the arguments it takes, for the list of valid names that
/// an unknown name is answered with: an empty string stands for the bare
/// prefix. Registering a prefix again replaces the earlier entry.
void registerPlatform(std::string prefix, std::vector<std::string> arguments,
                      PlatformFactory factory);

/// Every valid platform name in registration order: "native", "sim",
/// "sim:both", "sim:adc-only", ...
std::vector<std::string> platformNames();

/// The valid names joined by ", ", for messages.
std::string platformNameList();

/// Makes the platform a name gives; null for an unknown name or argument.
std::unique_ptr<PlatformInstance> makePlatform(std::string_view name);

/// The platform name the exports use by default: `OMRA_PLATFORM`, or
/// "native" when it is unset or empty.
std::string defaultPlatformName();

/// Binds a platform for the whole process and starts from fresh capture-board
/// state (clock cache, pin settings, flash programming state). The caller
/// keeps the interfaces alive while they are bound.
void bindPlatform(const Platform &platform);

/// Makes the named platform and binds it for the whole process, with fresh
/// capture-board state; the binding owns the instance.
/// @return 0, or `OMRA_ERR_UNKNOWN_PLATFORM` for an unknown name (the
///         binding stays as it was).
std::int32_t bindPlatform(std::string_view name);

/// Goes back to the default platform (defaultPlatformName()), made afresh on
/// the next call of an export, with fresh capture-board state.
void unbindPlatform();

/// The instance the exports run on now when it was made by name (by
/// bindPlatform(name) or from `OMRA_PLATFORM`, which is made here if no
/// export has made it yet); null when a Platform was bound directly or the
/// default name is unknown.
PlatformInstance *boundPlatformInstance();

/// The controls of the simulated bench the exports run on now, or null when
/// the bound platform is not a simulated one.
SimulatedBench *boundSimulatedBench();

/// Binds a platform for its lifetime, then restores what was bound before.
class ScopedPlatform {
public:
    /// Binds `platform`; the caller keeps its interfaces alive.
    explicit ScopedPlatform(const Platform &platform);
    /// Restores the binding found at construction.
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform &) = delete;
    ScopedPlatform &operator=(const ScopedPlatform &) = delete;

private:
    Platform saved_{};
    std::shared_ptr<PlatformInstance> savedInstance_;
    bool hadBinding_ = false;
};

}  // namespace omra

// Binding the platform the exports run on, for C++ hosts, tests and the omra
// tool that link the library's static form (omra_static).
//
// By default the exports use the native platform: the vendor DLLs on Windows,
// and on Linux a bus with no devices. With the environment variable
// OMRA_PLATFORM=sim (or sim:PRESET) the exports use a default simulated bench.
#pragma once

namespace omra {

namespace usb {
class SpiEngine;
class UsbDevice;
class Clock;
}  // namespace usb

struct Platform {
    usb::SpiEngine *spi;
    usb::UsbDevice *usb;
    usb::Clock *clock;
};

// Bind a platform for the whole process and start from fresh capture-board
// state (clock cache, pin settings, flash programming state).
void bindPlatform(const Platform &platform);

// Go back to the default platform (native, or OMRA_PLATFORM), with fresh
// capture-board state.
void unbindPlatform();

// Binds a platform for its lifetime, then restores what was bound before.
class ScopedPlatform {
public:
    explicit ScopedPlatform(const Platform &platform);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform &) = delete;
    ScopedPlatform &operator=(const ScopedPlatform &) = delete;

private:
    Platform saved_{};
    bool hadBinding_ = false;
};

}  // namespace omra

// A device library DLL loaded on first use, its functions taken by ordinal.
#pragma once

#include <cstdint>

#include "usb/spi_engine.hpp"

namespace omra::usb::win32 {

// Status of an operation whose DLL or ordinal could not be loaded.
Status missingLibraryStatus();

class DllLibrary {
public:
    explicit DllLibrary(const char *fileName) : fileName_(fileName) {}
    DllLibrary(const DllLibrary &) = delete;
    DllLibrary &operator=(const DllLibrary &) = delete;

    // The function at that ordinal, or null when the DLL or the ordinal is
    // missing. The DLL is loaded once, at the first lookup, and kept.
    template <class Function>
    Function function(unsigned ordinal) {
        return reinterpret_cast<Function>(address(ordinal));
    }

    // Calls the function at that ordinal; a missing one fails with
    // missingLibraryStatus().
    template <class Function, class... Args>
    Status call(unsigned ordinal, Args... args) {
        Function f = function<Function>(ordinal);
        return f ? f(args...) : missingLibraryStatus();
    }

private:
    void (*address(unsigned ordinal))();

    const char *fileName_;
    bool tried_ = false;
    void *module_ = nullptr;
};

}  // namespace omra::usb::win32

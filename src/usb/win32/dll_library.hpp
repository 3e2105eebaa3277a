// A device library DLL loaded on first use, its functions taken by ordinal
// (the vendor libraries' binding) or by name (the chip's D2XX library).
#pragma once

#include <cstdint>

#include "usb/spi_engine.hpp"

namespace omra::usb::win32 {

// Status of an operation whose DLL or ordinal could not be loaded.
Status missingLibraryStatus();

// One function of a device library: its ordinal and its type, together.
template <unsigned Ordinal, class FunctionType>
struct Import {
    static constexpr unsigned ordinal = Ordinal;
    using Function = FunctionType;
};

class DllLibrary {
public:
    explicit DllLibrary(const char *fileName) : fileName_(fileName) {}
    DllLibrary(const DllLibrary &) = delete;
    DllLibrary &operator=(const DllLibrary &) = delete;

    // The function at that ordinal, or null when the DLL or the ordinal is
    // missing. The DLL is loaded once, at the first lookup, from the trusted
    // folders only (beside this library, beside the program, the system
    // folder), and kept.
    template <class Function>
    Function function(unsigned ordinal) {
        return reinterpret_cast<Function>(address(ordinal));
    }

    // The function of that name, or null when the DLL or the name is missing.
    template <class Function>
    Function function(const char *name) {
        return reinterpret_cast<Function>(address(name));
    }

    // Calls the import's function; a missing one fails with
    // missingLibraryStatus().
    template <class Imported, class... Args>
    Status call(Args... args) {
        auto f = function<typename Imported::Function>(Imported::ordinal);
        return f ? f(args...) : missingLibraryStatus();
    }

private:
    void *module();
    void (*address(unsigned ordinal))();
    void (*address(const char *name))();

    const char *fileName_;
    bool tried_ = false;
    void *module_ = nullptr;
};

}  // namespace omra::usb::win32

#include "usb/win32/dll_library.hpp"

#include <windows.h>

#include "omra/omra.h"

namespace omra::usb::win32 {

Status missingLibraryStatus() { return OMRA_ERR_DEVICE_LIBRARY; }

void (*DllLibrary::address(unsigned ordinal))() {
    if (!tried_) {
        tried_ = true;
        module_ = LoadLibraryA(fileName_);
    }
    if (!module_) return nullptr;
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module_),
                                  MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    // Through the untyped function pointer, which every typed one converts from.
    return reinterpret_cast<void (*)()>(proc);
}

}  // namespace omra::usb::win32

#include "standin_bench.hpp"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "sim/presets.hpp"

namespace {

struct Attached {
    omra::usb::SpiEngine *spi = nullptr;
    omra::usb::UsbDevice *usb = nullptr;
    omra::usb::Clock *clock = nullptr;
} attached;

omra::sim::SimBench &defaultBench() {
    static omra::sim::Bench bench("both");
    return bench.bench;
}

omra::usb::Clock &clock() { return attached.clock ? *attached.clock : defaultBench(); }

void WINAPI benchSleep(DWORD ms) { clock().sleepMs(ms); }
ULONGLONG WINAPI benchTickCount() { return clock().nowMs(); }

// Points the import of kernel32's `name` in `module` at `replacement`.
void redirectImport(HMODULE module, const char *name, void *replacement) {
    auto *base = reinterpret_cast<std::uint8_t *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const auto &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (auto *import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char *>(base + import->Name), "kernel32.dll") != 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + import->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            slots->u1.Function = reinterpret_cast<std::uintptr_t>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                           &protection);
        }
    }
}

// omra.dll waits only through Sleep and reads time only through
// GetTickCount64; both go to the bench once omra.dll is loaded.
void routeClock() {
    static bool routed = false;
    if (routed) return;
    HMODULE omra = GetModuleHandleA("omra.dll");
    if (!omra) return;
    redirectImport(omra, "Sleep", reinterpret_cast<void *>(&benchSleep));
    redirectImport(omra, "GetTickCount64", reinterpret_cast<void *>(&benchTickCount));
    routed = true;
}

}  // namespace

extern "C" {

void standinAttachBench(omra::usb::SpiEngine *spi, omra::usb::UsbDevice *usb,
                        omra::usb::Clock *clock) {
    attached = Attached{spi, usb, clock};
    routeClock();
}

omra::usb::SpiEngine *standinSpiEngine() {
    routeClock();
    return attached.spi ? attached.spi : &defaultBench();
}

omra::usb::UsbDevice *standinUsbDevice() {
    routeClock();
    return attached.usb ? attached.usb : &defaultBench();
}

}  // extern "C"

// The stand-in device libraries' bench: attaching one, and the default bench.
#include "standin_bench.hpp"

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/presets.hpp"

namespace {

omra::sim::SimBench *attached = nullptr;

omra::sim::SimBench &defaultBench() {
    static omra::sim::Bench bench("both");
    return bench.bench;
}

omra::sim::SimBench &bench() { return attached ? *attached : defaultBench(); }
omra::usb::Clock &clock() { return bench(); }

// The bench is not made for threads: calls from several come one at a time.
std::mutex benchMutex;

// What omra.dll asked of the system timer, with the sleeps between: each
// request as "begin(P)" or "end(P)", a run of sleeps as "sleep*N".
struct TimerEvent {
    char kind;    // 'b' begin, 'e' end, 's' sleeps
    UINT value;   // period, or number of sleeps
};
std::mutex traceMutex;
std::vector<TimerEvent> trace;
std::string renderedTrace;

void note(char kind, UINT value) {
    std::lock_guard<std::mutex> lock(traceMutex);
    if (kind == 's' && !trace.empty() && trace.back().kind == 's') {
        ++trace.back().value;
        return;
    }
    trace.push_back({kind, value});
}

void WINAPI benchSleep(DWORD ms) {
    note('s', 1);
    std::lock_guard<std::mutex> lock(benchMutex);
    clock().sleepMs(ms);
}

// The counter runs in the bench's milliseconds.
BOOL WINAPI benchPerformanceCounter(LARGE_INTEGER *count) {
    std::lock_guard<std::mutex> lock(benchMutex);
    count->QuadPart = LONGLONG(clock().nowMs());
    return TRUE;
}
BOOL WINAPI benchPerformanceFrequency(LARGE_INTEGER *frequency) {
    frequency->QuadPart = 1000;
    return TRUE;
}

MMRESULT WINAPI recordTimeBeginPeriod(UINT period) {
    note('b', period);
    return TIMERR_NOERROR;
}
MMRESULT WINAPI recordTimeEndPeriod(UINT period) {
    note('e', period);
    return TIMERR_NOERROR;
}

// Points the import of `name` from `library` in `module` at `replacement`.
void redirectImport(HMODULE module, const char *library, const char *name, void *replacement) {
    auto *base = reinterpret_cast<std::uint8_t *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const auto &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (auto *import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char *>(base + import->Name), library) != 0)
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

// The library waits only through Sleep and reads time only through the
// performance counter: both go to the bench, and its timer requests to the
// trace. With OMRA_STANDIN_REAL_TIME set the module keeps the system's.
void routeClockOf(HMODULE module) {
    if (!module || std::getenv("OMRA_STANDIN_REAL_TIME")) return;
    redirectImport(module, "kernel32.dll", "Sleep", reinterpret_cast<void *>(&benchSleep));
    redirectImport(module, "kernel32.dll", "QueryPerformanceCounter",
                   reinterpret_cast<void *>(&benchPerformanceCounter));
    redirectImport(module, "kernel32.dll", "QueryPerformanceFrequency",
                   reinterpret_cast<void *>(&benchPerformanceFrequency));
    redirectImport(module, "winmm.dll", "timeBeginPeriod",
                   reinterpret_cast<void *>(&recordTimeBeginPeriod));
    redirectImport(module, "winmm.dll", "timeEndPeriod",
                   reinterpret_cast<void *>(&recordTimeEndPeriod));
}

void routeClock() {
    static bool routed = false;
    if (routed) return;
    HMODULE omra = GetModuleHandleA("omra.dll");
    if (!omra) return;
    routeClockOf(omra);
    routed = true;
}

}  // namespace

extern "C" {

void standinAttachBench(omra::sim::SimBench *bench) {
    attached = bench;
    routeClock();
}

omra::usb::SpiEngine *standinSpiEngine() { return standinSimBench(); }

omra::usb::UsbDevice *standinUsbDevice() { return standinSimBench(); }

omra::sim::SimBench *standinSimBench() {
    routeClock();
    return &bench();
}

void standinRouteClockOf(void *module) { routeClockOf(static_cast<HMODULE>(module)); }

const char *standinTimerTrace() {
    std::lock_guard<std::mutex> lock(traceMutex);
    renderedTrace.clear();
    for (const TimerEvent &e : trace) {
        if (!renderedTrace.empty()) renderedTrace += ' ';
        if (e.kind == 's') renderedTrace += "sleep*" + std::to_string(e.value);
        else renderedTrace += (e.kind == 'b' ? "begin(" : "end(") + std::to_string(e.value) + ")";
    }
    return renderedTrace.c_str();
}

void standinClearTimerTrace() {
    std::lock_guard<std::mutex> lock(traceMutex);
    trace.clear();
}

}  // extern "C"

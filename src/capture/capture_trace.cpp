// Writing the capture's diagnostic trace file.
#include "capture/capture_trace.hpp"

#include <cinttypes>
#include <cstdio>

#include "files/file.hpp"

namespace omra::capture {

namespace {

using files::File;
using files::openFile;

// The lines print every value as a signed int; the FIFO handle goes through
// an integer of pointer width so that 64-bit handles print whole.
std::int32_t asInt(std::uint32_t v) { return static_cast<std::int32_t>(v); }

void appendWords(std::FILE *f, const char *name, const std::uint16_t *words,
                 std::uint32_t count) {
    for (std::uint32_t i = 0; i < tracedWords; ++i) {
        unsigned value = i < count ? words[i] : 0;
        std::fprintf(f, "%s%s[%u] = %u", i ? "; " : "", name, i, value);
    }
    std::fputc('\n', f);
}

}  // namespace

void writeCaptureTraceHeader(std::uint32_t fpgaHandle, usb::DeviceHandle fifoHandle,
                             std::uint32_t patternSize, std::uint8_t port, std::uint8_t lvdsMode,
                             std::uint8_t deviceType) {
    File f = openFile(captureTraceFile, "w");
    if (!f) return;
    std::fprintf(f.get(), "%s\n", captureTraceFirstLine);
    std::fprintf(f.get(), "FpgaHandle = %" PRId32 "; FifoHandle = %" PRIdPTR "\n", asInt(fpgaHandle),
                 reinterpret_cast<std::intptr_t>(fifoHandle));
    std::fprintf(f.get(), "PatternSize = %" PRId32 "; Port = %d\n", asInt(patternSize), int(port));
    std::fprintf(f.get(), "LVDSMode = %d; DeviceType = %d\n", int(lvdsMode), int(deviceType));
}

void appendCaptureTraceWords(const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                             std::uint32_t count) {
    File f = openFile(captureTraceFile, "a");
    if (!f) return;
    appendWords(f.get(), "TempCh0", tempCh0, count);
    appendWords(f.get(), "TempCh1", tempCh1, count);
}

}  // namespace omra::capture

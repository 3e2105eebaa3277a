// The bench's C++ API in C, for the host library.
#include "omra/bench.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "omra/bench.hpp"
#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"
#include "omra/status.hpp"

#include "frame/export_guard.hpp"

namespace {

// Wraps the bench's C++ functions as plain C calls that return a status, a count or a text
// pointer. The flash calls run under guarded and hand the caller's C callback to the library
// through this adapter. The callback returns 0 to go on, which becomes true here, and any other
// value becomes false. Without a callback the library gets an empty progress function. `user` is
// passed back untouched and must stay valid for the whole flash call.
omra::FlashProgress relay(omra_flash_progress_fn progress, void *user) {
    if (!progress) return {};
    return [progress, user](omra::FlashPhase phase, std::size_t done, std::size_t total) {
        return progress(int(phase), std::uint32_t(done), std::uint32_t(total), user) == 0;
    };
}

}  // namespace

extern "C" {

// An unknown status gives null rather than an empty text, so callers must test the pointer before
// printing it.
const char *omra_status_meaning(std::int32_t status) {
    const omra::StatusCode *c = omra::findStatusCode(status);
    return c ? c->meaning.data() : nullptr;
}

const char *omra_status_name(std::int32_t status) {
    const omra::StatusCode *c = omra::findStatusCode(status);
    return c ? c->name.data() : nullptr;
}

std::uint32_t omra_readable_addresses(std::uint16_t first, std::uint16_t last,
                                      std::uint16_t *out, std::uint32_t capacity) {
    try {
        const std::vector<std::uint16_t> all = omra::readableRegisters(first, last);
        // The copy stops at `capacity`, but the return value is the full count. With 20 readable
        // addresses and room for 8, 8 are copied and 20 is returned; a null `out` just asks for
        // the count.
        if (out)
            std::memcpy(out, all.data(),
                        sizeof(std::uint16_t) * std::min<std::size_t>(capacity, all.size()));
        return std::uint32_t(all.size());
    } catch (...) {
        // An exception also reads as 0, the same as a range without readable addresses.
        return 0;
    }
}

std::int32_t omra_sample_format(std::uint8_t deviceType, std::uint32_t *widthBits,
                                std::uint32_t *channels) {
    if (!widthBits || !channels) return OMRA_ERR_NULL_ARGUMENT;
    const omra::SampleFormat f = omra::sampleFormat(deviceType);
    // Both outputs are left as they were when the device type is not known.
    if (!f.known) return OMRA_ERR_BAD_MODE;
    *widthBits = f.width;
    *channels = f.channels;
    return OMRA_OK;
}

std::int32_t omra_flash_program(std::uint32_t fpgaHandle, const char *imagePath,
                                omra_flash_progress_fn progress, void *user) {
    return omra::frame::guarded([&] {
        std::vector<std::uint8_t> image;
        // Any status other than 0 ends the call here, before programFlash is reached. A null path
        // is handled as an empty one.
        if (omra::Status s = omra::loadFlashImage(imagePath ? imagePath : "", image)) return s;
        return omra::programFlash(fpgaHandle, image, relay(progress, user));
    });
}

std::int32_t omra_flash_read(std::uint32_t fpgaHandle, std::uint32_t address, std::uint8_t *out,
                             std::uint32_t length, omra_flash_progress_fn progress, void *user) {
    if (!out && length) return OMRA_ERR_NULL_ARGUMENT;
    return omra::frame::guarded([&] {
        std::vector<std::uint8_t> data;
        omra::Status s = omra::readFlash(fpgaHandle, address, length, data, relay(progress, user));
        // The caller's buffer is written only after a complete read, so a failed one leaves it
        // unchanged.
        if (s == OMRA_OK && length) std::memcpy(out, data.data(), length);
        return s;
    });
}

std::int32_t omra_sim_set_signal(double frequencyHz, double level) {
    return omra::frame::guarded([&] {
        omra::SimulatedBench *sim = omra::boundSimulatedBench();
        // The casts give both returns one type, which a lambda without a declared return type
        // needs.
        if (!sim) return std::int32_t(OMRA_ERR_FAILED);
        sim->setSignalFrequency(frequencyHz);
        sim->setSignalLevel(level);
        return std::int32_t(OMRA_OK);
    });
}

}  // extern "C"

// The bench session in C, for the host library: omra::Session behind an
// opaque pointer, and the status meanings that depend on the step.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "omra/bench.h"
#include "omra/session.hpp"

// Holds a C++ session for C callers, together with the name of the step that last failed. Opening
// creates it and hands it to the caller, captures run on it, and closing both ends the session and
// frees the memory. Exceptions are turned into statuses at each call, and a failed capture also
// leaves its step here. That step can then be passed to omra_status_meaning_of, since the text for
// a status depends on it.
struct omra_session {
    omra::Session session;
    std::string failedStep;
};

namespace {

// Without a session only the search status is set; the handles stay zero and the device type is
// noConverter, so a caller never reads stale values after a failed open.
void fill(omra_session_boards *boards, const omra::Session *s, std::int32_t status) {
    if (!boards) return;
    *boards = omra_session_boards{};
    boards->search_status = status;
    boards->device_type = omra::noConverter;
    if (!s) return;
    boards->fpga_handle = s->fpgaHandle();
    boards->fifo_handle = s->fifoHandle();
    boards->converter_handle = s->converterHandle();
    boards->device_type = s->deviceType();
}

}  // namespace

extern "C" {

std::uint32_t omra_status_meaning_of(std::int32_t status, const char *step, char *out,
                                     std::uint32_t size) {
    try {
        const std::string meaning = omra::statusMeaning(status, step ? step : "");
        // Returns the full length without the terminator, even when the text is cut. A
        // 40-character meaning with size 16 gives 15 characters and a zero, and returns 40; size 0
        // can thus be used to ask for the length first.
        if (out && size) {
            const std::size_t n = std::min<std::size_t>(size - 1, meaning.size());
            std::memcpy(out, meaning.data(), n);
            out[n] = '\0';
        }
        return std::uint32_t(meaning.size());
    } catch (...) {
        if (out && size) out[0] = '\0';
        return 0;
    }
}

std::int32_t omra_session_open(std::int32_t policy, omra_session **session,
                               omra_session_boards *boards) {
    if (!session) return OMRA_ERR_NULL_ARGUMENT;
    *session = nullptr;
    if (policy != OMRA_SEARCH_STRICT && policy != OMRA_SEARCH_PARTIAL) return OMRA_ERR_FAILED;
    try {
        auto s = std::make_unique<omra_session>(omra_session{
            omra::Session(policy == OMRA_SEARCH_STRICT ? omra::SearchPolicy::strict
                                                       : omra::SearchPolicy::partial),
            {}});
        // A session can open although its search was not fully successful. The call then returns
        // OMRA_OK, and the search status is found only in `boards`.
        fill(boards, &s->session, s->session.searchStatus());
        *session = s.release();
        return OMRA_OK;
    } catch (const omra::SessionError &e) {
        fill(boards, nullptr, e.status());
        return e.status();
    } catch (...) {
        fill(boards, nullptr, OMRA_ERR_FAILED);
        return OMRA_ERR_FAILED;
    }
}

std::int32_t omra_session_capture(omra_session *session, std::uint32_t samples,
                                  std::uint8_t port, std::uint8_t lvdsMode,
                                  std::int32_t reverseBits, std::int32_t deviceType,
                                  std::uint16_t *ch0, std::uint16_t *ch1) {
    if (!session) return OMRA_ERR_NULL_ARGUMENT;
    // Cleared first, so that a step from an earlier capture is not reported after a successful
    // one.
    session->failedStep.clear();
    if (!ch0 || !ch1) {
        session->failedStep = "omraSetVraxAcquisitionMode";
        return OMRA_ERR_NULL_ARGUMENT;
    }
    try {
        omra::CaptureSettings settings;
        settings.samples = samples;
        settings.port = port;
        settings.lvdsMode = lvdsMode;
        settings.reverseBits = reverseBits != 0;
        // A negative type leaves the default in place. Values above 255 are held at 255, because
        // the narrowing cast alone would turn 300 into 44.
        if (deviceType >= 0) settings.deviceType = std::uint8_t(std::min(deviceType, 255));
        // Both buffers must hold `samples` values; the spans are built from that number alone.
        session->session.capture(settings, {ch0, samples}, {ch1, samples});
        return OMRA_OK;
    } catch (const omra::SessionError &e) {
        session->failedStep = e.step();
        return e.status();
    } catch (...) {
        session->failedStep = "omraSetVraxAcquisitionMode";
        return OMRA_ERR_FAILED;
    }
}

// The pointer refers to the session's own string, so it is good only until the next capture or the
// close.
const char *omra_session_failed_step(const omra_session *session) {
    return session ? session->failedStep.c_str() : "";
}

std::int32_t omra_session_close(omra_session *session) {
    // Ownership is taken before anything can fail. The session is freed even when close reports an
    // error, so the pointer must not be used again; null counts as already closed.
    const std::unique_ptr<omra_session> owned(session);
    if (!owned) return OMRA_OK;
    try {
        owned->session.close();
        return OMRA_OK;
    } catch (const omra::SessionError &e) {
        return e.status();
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

}  // extern "C"

// Live capture: POST /api/live runs captures one after another and answers
// with a stream of server-sent events, one `capture` event per capture (the
// shape of /api/capture, with the spectra averaged as asked and the timing),
// until POST /api/live/stop, /api/job/cancel, the client going away or the
// server stopping; an `end` event closes the stream. Between two captures a
// register job may use the bench (see BenchJobs::Live).
#pragma once

#include <httplib.h>

#include "bench_api.hpp"

namespace omra::serve {

// Adds the live routes to the server.
void addLiveRoutes(httplib::Server &http, BenchApi &api);

}  // namespace omra::serve

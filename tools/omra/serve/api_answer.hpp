// How an API call answers: JSON with its HTTP status, and the one mapping of
// a failed call (bad request, busy bench, failed step) to its answer.
#pragma once

#include <httplib.h>

#include <exception>

#include "bench_api.hpp"

namespace omra::serve {

void sendJson(httplib::Response &res, int status, const json &body);

// Answers for the exception a call threw (BadRequest 400, BenchBusy 409,
// BenchFailure and the rest 500).
void sendFailure(httplib::Response &res, std::exception_ptr failure);

}  // namespace omra::serve

/*
 * Writes an API call's outcome to the HTTP response: a status with compact JSON, or, for an
 * exception caught elsewhere, the status and error body of the first handler that matches its
 * type.
 */
#include "api_answer.hpp"

namespace omra::serve {

void sendJson(httplib::Response &res, int status, const json &body) {
    res.status = status;
    // A message may quote what a request sent, which need not be UTF-8.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendFailure(httplib::Response &res, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BadRequest &e) {
        sendJson(res, 400, {{"ok", false}, {"error", e.what()}});
    } catch (const BenchBusy &e) {
        // The job that kept the bench may have ended before it was asked for, which leaves running
        // null; the text then says "a job".
        const std::string kind =
            e.running.is_object() ? e.running.value("kind", "a job") : std::string("a job");
        sendJson(res, 409,
                 {{"ok", false},
                  {"error", "the bench is busy: " + kind + " is running"},
                  {"running", e.running}});
    } catch (const BenchFailure &e) {
        sendJson(res, 500, report::failure(e));
    } catch (const std::exception &e) {
        sendJson(res, 500, {{"ok", false}, {"error", e.what()}});
    }
}

}  // namespace omra::serve

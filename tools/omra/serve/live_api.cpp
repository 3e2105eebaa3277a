/*
 * Streams captures to a client as server-sent events. startLive() checks the request and takes the
 * bench's live mode, then LiveRun's capture thread and the stream's thread work as producer and
 * consumer around the one-place slot waiting_. mutex_ guards the slot and failure_, capturesEnded_
 * and closing_; the averaging state and the update count belong to the stream's side alone. The
 * run lives as long as the response holds it, and destroying it stops the captures and ends the
 * live mode.
 */
#include "live_api.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "api_answer.hpp"
#include "spectrum_average.hpp"

namespace omra::serve {

namespace {

using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Wall-clock time, which a page on the same machine can compare with its own.
double epochMilliseconds() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The data must stay on one line, hence the dump without indentation, and the blank line ends the
// event. Invalid UTF-8 is replaced, where the default handler would throw.
std::string event(const char *name, const json &data) {
    return std::string("event: ") + name + "\ndata: " +
           data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// Captures on a thread of its own while the stream's thread analyses and
// sends the one before, so that the page is updated as fast as the link
// delivers captures; one capture waits at most, so what is drawn is never
// more than a capture behind.
class LiveRun {
public:
    LiveRun(BenchApi &api, BenchJobs::Live live, json captureBody,
            analysis::SpectrumOptions options, SpectrumAverage average,
            std::optional<std::int64_t> updates)
        : api_(api), live_(std::move(live)), captureBody_(std::move(captureBody)),
          options_(options), average_(std::move(average)), maxUpdates_(updates) {
        capturer_ = std::thread([this] { captureLoop(); });
    }

    ~LiveRun() {
        // The thread may be waiting for the bench or for the slot, so both waits are ended before
        // the join; a capture already under way is waited for. live_ itself is destroyed after
        // this body, when the thread no longer uses it.
        live_.stop();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        capturer_.join();
    }

    // The next capture's event; nothing once the run has been asked to stop
    // (or has made the updates it was asked for). Throws what a capture threw.
    std::optional<json> next() {
        Taken t;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return waiting_ || failure_ || capturesEnded_; });
            // A capture in the slot is delivered before a failure that came after it is reported.
            if (!waiting_) {
                // Cleared as it is thrown, so a later call finds only capturesEnded_ and returns
                // nothing.
                if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
                return std::nullopt;
            }
            t = std::move(*waiting_);
            waiting_.reset();
        }
        // The slot is free, so the capture thread can go on while this capture is analysed.
        changed_.notify_all();
        const auto analysed = SteadyClock::now();
        const analysis::SpectrumOptions options = BenchApi::optionsFor(t.capture, options_);
        std::optional<analysis::SpectrumResult> result;
        try {
            const auto codes = analysis::toCodes(t.capture.channel == 0 ? t.capture.capture.ch0 : t.capture.capture.ch1);
            // Power spectra are averaged first and the figures computed from the average, while
            // codes are those of this capture alone.
            result = analysis::analyzePowerSpectrum(
                average_.add(analyzer_.powerSpectrum(codes, options)), options, codes);
        } catch (const analysis::AnalysisError &) {
            // analysedCapture reports it.
        }
        json j = api_.analysedCapture(std::move(t.capture), options, result ? &*result : nullptr);
        ++updates_;
        j["live"] = {{"update", updates_},
                     {"capture_ms", t.captureMs},
                     {"analysis_ms", millisecondsSince(analysed)},
                     {"captured_at_ms", t.capturedAt},
                     {"elapsed_ms", millisecondsSince(started_)},
                     {"average",
                      {{"count", average_.count()},
                       {"mode", std::string(averageModeName(average_.mode()))},
                       {"depth", average_.depth()}}}};
        return j;
    }

    json ending(const char *reason) const {
        return {{"ok", true}, {"updates", updates_}, {"reason", reason}};
    }

private:
    struct Taken {
        BenchApi::Capture capture;
        double captureMs = 0, capturedAt = 0;
    };

    void captureLoop() {
        // Counts captures handed over: with updates 3 the loop ends after the third, and without a
        // limit only a stop, a failure or closing ends it.
        for (std::int64_t n = 0; !maxUpdates_ || n < *maxUpdates_; ++n) {
            try {
                auto hold = live_.capture();
                if (!hold) break;
                RequestFields f(captureBody_, BenchApi::captureFields());
                Taken t;
                const auto start = SteadyClock::now();
                t.capture = api_.runCapture(f, true);
                t.captureMs = millisecondsSince(start);
                t.capturedAt = epochMilliseconds();
                // A register job may use the bench while this one waits.
                hold = BenchJobs::Hold();
                std::unique_lock lock(mutex_);
                // The bench is already released here. While one capture is analysed, a second can
                // sit in the slot and a third wait in t; no fourth is taken until the slot
                // empties.
                changed_.wait(lock, [this] { return !waiting_ || closing_; });
                if (closing_) break;
                waiting_ = std::move(t);
            } catch (...) {
                // An exception leaving a thread's function would terminate the process, so it is
                // kept for next() to rethrow. Unwinding has released the lock taken in the try
                // block, so locking again can't deadlock.
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                break;
            }
            changed_.notify_all();
        }
        {
            // Set on each way out of the loop and never reset, so next() can't wait for a capture
            // that won't come.
            std::lock_guard lock(mutex_);
            capturesEnded_ = true;
        }
        changed_.notify_all();
    }

    BenchApi &api_;
    BenchJobs::Live live_;
    json captureBody_;
    analysis::SpectrumOptions options_;
    SpectrumAverage average_;
    analysis::Analyzer analyzer_;
    std::optional<std::int64_t> maxUpdates_;
    std::int64_t updates_ = 0;
    SteadyClock::time_point started_ = SteadyClock::now();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Taken> waiting_;      // captured, not yet analysed
    std::exception_ptr failure_;        // what the capture thread threw
    bool capturesEnded_ = false, closing_ = false;
    std::thread capturer_;
};

// The request: {"capture": {what /api/capture takes}, "average": {"count":
// 1..256, "mode": "exponential"|"moving"}, "updates": N (none: until stopped)}.
std::shared_ptr<LiveRun> startLive(BenchApi &api, const json &body) {
    RequestFields f(body, {"capture", "average", "updates"});
    json captureBody = f.has("capture") ? f.raw("capture") : json::object();
    RequestFields capture(captureBody, BenchApi::captureFields());
    // The request's fields are read before live() is called, so a bad one is refused without
    // taking the bench.
    const analysis::SpectrumOptions options = spectrumRequest(capture);
    unsigned count = 1;
    AverageMode mode = AverageMode::exponential;
    if (f.has("average")) {
        RequestFields a(f.raw("average"), {"count", "mode"});
        count = unsigned(a.integer("count", 1, 256, 1));
        const std::string name = a.text("mode").value_or("exponential");
        if (name == "moving") mode = AverageMode::moving;
        else if (name != "exponential")
            throw BadRequest("average.mode: '" + name + "' is neither exponential nor moving");
    }
    // No default: an empty value means no limit in captureLoop().
    const auto updates = f.integer("updates", 1, 1'000'000'000);
    auto live = api.jobs().live({{"samples", capture.integer("samples", 1, maxCaptureSamples, 16384)},
                                 {"average", count}});
    if (!live) throw BenchBusy(api.jobs().running());
    return std::make_shared<LiveRun>(api, std::move(*live), std::move(captureBody), options,
                                     SpectrumAverage(count, mode), updates);
}

}  // namespace

void addLiveRoutes(httplib::Server &http, BenchApi &api) {
    http.Post("/api/live", [&api](const httplib::Request &req, httplib::Response &res) {
        // Shared because the content provider is stored in a std::function, which needs a copyable
        // target, and LiveRun can't be copied. When the last copy goes, ~LiveRun ends the run.
        std::shared_ptr<LiveRun> run;
        std::optional<json> first;
        try {
            run = startLive(api, parseRequestBody(req.body));
            // The first capture answers for the request: a bench that cannot
            // capture fails it as /api/capture would.
            first = run->next();
        } catch (...) {
            sendFailure(res, std::current_exception());
            return;
        }
        // Asks an nginx proxy in front not to buffer, which would hold events back.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [run, first, ended = false](std::size_t, httplib::DataSink &sink) mutable {
                if (ended) return false;
                std::string text;
                // The first update has already settled the response's status, so a later failure
                // is sent as an event, followed by the closing end event.
                try {
                    std::optional<json> update = first ? std::move(first) : run->next();
                    // A moved-from optional still counts as full; without the reset the first
                    // update would be sent again, emptied.
                    first.reset();
                    if (update) text = event("capture", *update);
                    else {
                        text = event("end", run->ending("stopped"));
                        ended = true;
                    }
                } catch (const BenchFailure &e) {
                    text = event("failure", report::failure(e)) + event("end", run->ending("failed"));
                    ended = true;
                } catch (const std::exception &e) {
                    text = event("failure", {{"ok", false}, {"error", e.what()}}) +
                           event("end", run->ending("failed"));
                    ended = true;
                }
                // A client gone away ends the run: the write fails.
                if (!sink.write(text.data(), text.size())) return false;
                if (ended) sink.done();
                return true;
            });
    });
    http.Post("/api/live/stop", [&api](const httplib::Request &req, httplib::Response &res) {
        try {
            const json body = parseRequestBody(req.body);
            RequestFields f(body, {});
            // Having no live run to stop is no error: the answer is still 200, with stopped false.
            sendJson(res, 200, {{"ok", true}, {"stopped", api.jobs().stopLive()}});
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
}

}  // namespace omra::serve

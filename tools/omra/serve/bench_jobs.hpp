// One job on the bench at a time. A request that needs the bench either runs
// its job at once on its own thread (a register read, a capture) or starts it
// on a worker (flash programming, a test run) that reports progress and can
// be cancelled. Whoever comes while a job runs is told what is running.
//
// A live run (captures one after another until stopped) holds the bench for
// each capture only: a register job waits for the capture that runs and takes
// the bench before the next one, so that a register can be turned while the
// spectrum is watched; any other job is refused until the live run ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace omra::serve {

using json = nlohmann::ordered_json;

// What a running job reports and is asked.
class JobContext {
public:
    // `done` of `total` `unit` (pages, trials), in the step `phase`.
    void progress(double done, double total, std::string unit, std::string phase);
    // What the job has so far (a sweep's rows), reported as its result
    // until the job ends with its own.
    void partial(json result);
    bool cancelRequested() const { return cancel_.load(); }

    struct State;  // the job's report, shared with BenchJobs

private:
    friend class BenchJobs;
    std::shared_ptr<State> state_;
    std::atomic<bool> cancel_{false};
};

class BenchJobs {
public:
    BenchJobs() = default;
    ~BenchJobs();
    BenchJobs(const BenchJobs &) = delete;
    BenchJobs &operator=(const BenchJobs &) = delete;

    // Holds the bench for a job on the caller's thread; empty while another
    // job runs. Releasing it (destroying it) frees the bench.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&) noexcept;
        Hold &operator=(Hold &&) noexcept;
        ~Hold();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class BenchJobs;
        BenchJobs *owner_ = nullptr;
    };
    Hold hold(const std::string &kind, json detail = json::object());

    // The bench in live mode while it lives (see above).
    class Live {
    public:
        Live(Live &&) noexcept;
        Live &operator=(Live &&) = delete;
        ~Live();
        // Holds the bench for the next capture, once a register job in
        // between has ended; empty when the run was asked to stop first.
        Hold capture();
        // Asked to stop (stop(), cancel() or the server going down).
        bool stopRequested() const;
        void stop();

    private:
        friend class BenchJobs;
        explicit Live(BenchJobs *owner) : owner_(owner) {}
        BenchJobs *owner_;
    };
    // Starts a live run when the bench is free; nothing otherwise.
    std::optional<Live> live(json detail);
    // Asks the live run to stop after its capture; false when none runs.
    bool stopLive();

    // Starts `work` on a worker thread when the bench is free; its result
    // (or the message of what it threw) becomes the job's. Returns the job's
    // report, or nothing while another job runs.
    using Work = std::function<json(JobContext &)>;
    std::optional<json> start(const std::string &kind, json detail, Work work);

    // The running job, or null.
    json running() const;
    // The running job, else the last one that ran on a worker, else null.
    json latest() const;
    // Asks the running worker job (or live run) to stop; false when none
    // runs or it cannot stop early.
    bool cancel();
    // Waits for a worker job to end (for shutting down).
    void join();
    // Jobs that have held the bench so far: a request refused for its input
    // never counts.
    int jobsStarted() const;

private:
    std::shared_ptr<JobContext::State> newJob(const std::string &kind, json detail, bool worker);

    mutable std::mutex mutex_;
    int nextId_ = 1;
    std::shared_ptr<JobContext::State> running_;     // null when the bench is free
    std::shared_ptr<JobContext::State> lastWorker_;  // what /api/job shows afterwards
    std::shared_ptr<JobContext> context_;            // of the running worker job
    std::shared_ptr<JobContext::State> live_;        // the live run, when one runs
    bool liveStop_ = false;
    int waitingBetween_ = 0;                         // register jobs waiting for a capture
    std::condition_variable freed_;                  // the bench was released
    std::thread worker_;
};

}  // namespace omra::serve

/*
 * Hands the one bench to one job at a time, with a single mutex over the shared state. A short job
 * keeps a Hold, a long one runs on the thread that start launches, and a live run stays in place
 * over many captures while letting register jobs in between them. running_ is the job at work,
 * live_ the live run, and freed_ wakes those who wait for either to change. A Hold gives the bench
 * back when it is destroyed, a worker when its work ends.
 */
#include "bench_jobs.hpp"

#include <chrono>
#include <exception>

namespace omra::serve {

namespace {

// The jobs that may come in between two captures of a live run, and how
// long one waits for the capture that runs (a capture of the most samples
// over the slowest link takes a few seconds).
bool betweenCaptures(const std::string &kind) { return kind.starts_with("registers "); }
constexpr std::chrono::seconds betweenCapturesWait{10};

}  // namespace

// What a report tells of one job. BenchJobs and the worker's context share it, so its changing
// members are touched under the owner's mutex, which JobContext reaches through the pointer here.
struct JobContext::State {
    int id = 0;
    std::string kind;
    json detail;
    std::string state = "running";  // running, done, failed, cancelled
    bool worker = false;
    double done = 0, total = 0;
    std::string unit, phase;
    json result;
    std::mutex *mutex = nullptr;  // the owner's
};

void JobContext::progress(double done, double total, std::string unit, std::string phase) {
    std::lock_guard lock(*state_->mutex);
    state_->done = done;
    state_->total = total;
    state_->unit = std::move(unit);
    state_->phase = std::move(phase);
}

void JobContext::partial(json result) {
    std::lock_guard lock(*state_->mutex);
    state_->result = std::move(result);
}

BenchJobs::~BenchJobs() {
    cancel();
    join();
}

BenchJobs::Hold::Hold(Hold &&o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }

BenchJobs::Hold &BenchJobs::Hold::operator=(Hold &&o) noexcept {
    // Swapping hands the old hold to the source, whose destructor then frees it.
    std::swap(owner_, o.owner_);
    return *this;
}

namespace {

json reportOf(const JobContext::State &s);

}  // namespace

BenchJobs::Hold::~Hold() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mutex_);
        owner_->running_.reset();
    }
    owner_->freed_.notify_all();
}

std::optional<BenchJobs::Live> BenchJobs::live(json detail) {
    std::lock_guard lock(mutex_);
    if (running_ || live_) return std::nullopt;
    live_ = newJob("live", std::move(detail), false);
    liveStop_ = false;
    return Live(this);
}

BenchJobs::Live::Live(Live &&o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }

BenchJobs::Live::~Live() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mutex_);
        owner_->live_.reset();
    }
    owner_->freed_.notify_all();
}

BenchJobs::Hold BenchJobs::Live::capture() {
    Hold h;
    std::unique_lock lock(owner_->mutex_);
    // Waits for the bench and also for register jobs that queued up, so that they go first. An
    // empty hold means the run was asked to stop.
    owner_->freed_.wait(lock, [this] {
        return owner_->liveStop_ || (!owner_->running_ && owner_->waitingBetween_ == 0);
    });
    if (owner_->liveStop_) return h;
    // The live job itself counts as running during a capture; the end of the hold clears running_
    // and leaves live_ set.
    owner_->running_ = owner_->live_;
    h.owner_ = owner_;
    return h;
}

bool BenchJobs::stopLive() {
    {
        std::lock_guard lock(mutex_);
        if (!live_ || liveStop_) return false;
        liveStop_ = true;
    }
    freed_.notify_all();
    return true;
}

bool BenchJobs::Live::stopRequested() const {
    std::lock_guard lock(owner_->mutex_);
    return owner_->liveStop_;
}

void BenchJobs::Live::stop() {
    {
        std::lock_guard lock(owner_->mutex_);
        owner_->liveStop_ = true;
    }
    owner_->freed_.notify_all();
}

std::shared_ptr<JobContext::State> BenchJobs::newJob(const std::string &kind, json detail,
                                                     bool worker) {
    auto s = std::make_shared<JobContext::State>();
    s->id = nextId_++;
    s->kind = kind;
    s->detail = std::move(detail);
    s->worker = worker;
    s->mutex = &mutex_;
    return s;
}

BenchJobs::Hold BenchJobs::hold(const std::string &kind, json detail) {
    std::unique_lock lock(mutex_);
    Hold h;
    if (live_ && betweenCaptures(kind)) {
        // Waits for the live run's capture to end; the run's next capture
        // waits for this job.
        ++waitingBetween_;
        // The wait also ends when the live run does. After 10 seconds running_ may still be set,
        // and the check below then refuses.
        freed_.wait_for(lock, betweenCapturesWait, [this] { return !running_ || !live_; });
        --waitingBetween_;
    }
    if (running_ || (live_ && !betweenCaptures(kind))) return h;
    running_ = newJob(kind, std::move(detail), false);
    h.owner_ = this;
    return h;
}

std::optional<json> BenchJobs::start(const std::string &kind, json detail, Work work) {
    std::unique_lock lock(mutex_);
    if (running_ || live_) return std::nullopt;
    auto s = newJob(kind, std::move(detail), true);
    // Set before the lock is dropped for the join, so no other call can take the bench in between.
    running_ = s;
    lastWorker_ = s;
    if (worker_.joinable()) {
        // The last worker has ended (it freed the bench); collect its thread.
        lock.unlock();
        worker_.join();
        lock.lock();
    }
    auto context = std::make_shared<JobContext>();
    context->state_ = s;
    context_ = context;
    worker_ = std::thread([this, s, context, work = std::move(work)] {
        json result;
        std::string state = "done";
        try {
            result = work(*context);
            // cancelled is asked first, so a result with ok false and cancelled true ends as
            // cancelled. An object with neither member is done.
            if (result.value("cancelled", false)) state = "cancelled";
            else if (!result.value("ok", true)) state = "failed";
        } catch (const std::exception &e) {
            state = "failed";
            result = json{{"ok", false}, {"error", e.what()}};
        }
        // Result, state and the freed bench change under one lock, so a poll cannot see a finished
        // job without its result. freed_ needs no notice, as jobs wait on it for a live run, which
        // excludes a worker.
        std::lock_guard lock(mutex_);
        s->result = std::move(result);
        s->state = state;
        running_.reset();
        context_.reset();
    });
    // Still under the lock, so the answer shows the job as running even if its work is already
    // over.
    return reportOf(*s);
}

namespace {

json reportOf(const JobContext::State &s) {
    json j = {{"id", s.id}, {"kind", s.kind}, {"state", s.state}, {"detail", s.detail}};
    if (s.worker) {
        j["done"] = s.done;
        j["total"] = s.total;
        j["unit"] = s.unit;
        j["phase"] = s.phase;
        j["result"] = s.result;
    }
    return j;
}

}  // namespace

json BenchJobs::running() const {
    std::lock_guard lock(mutex_);
    if (running_) return reportOf(*running_);
    return live_ ? reportOf(*live_) : json(nullptr);
}

json BenchJobs::latest() const {
    std::lock_guard lock(mutex_);
    if (running_) return reportOf(*running_);
    if (live_) return reportOf(*live_);
    return lastWorker_ ? reportOf(*lastWorker_) : json(nullptr);
}

bool BenchJobs::cancel() {
    bool asked = false;
    {
        std::lock_guard lock(mutex_);
        if (live_ && !liveStop_) {
            liveStop_ = true;
            asked = true;
        }
        if (context_) {
            context_->cancel_ = true;
            asked = true;
        }
    }
    freed_.notify_all();
    return asked;
}

int BenchJobs::jobsStarted() const {
    std::lock_guard lock(mutex_);
    // Holds and live runs take ids too, so they count as well as workers.
    return nextId_ - 1;
}

void BenchJobs::join() {
    // Called without the lock, as the worker takes it to finish.
    if (worker_.joinable()) worker_.join();
}

}  // namespace omra::serve

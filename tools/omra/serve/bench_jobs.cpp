#include "bench_jobs.hpp"

#include <exception>

namespace omra::serve {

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
    std::swap(owner_, o.owner_);
    return *this;
}

namespace {

json reportOf(const JobContext::State &s);

}  // namespace

BenchJobs::Hold::~Hold() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->running_.reset();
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
    std::lock_guard lock(mutex_);
    Hold h;
    if (running_) return h;
    running_ = newJob(kind, std::move(detail), false);
    h.owner_ = this;
    return h;
}

std::optional<json> BenchJobs::start(const std::string &kind, json detail, Work work) {
    std::unique_lock lock(mutex_);
    if (running_) return std::nullopt;
    auto s = newJob(kind, std::move(detail), true);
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
            if (result.value("cancelled", false)) state = "cancelled";
            else if (!result.value("ok", true)) state = "failed";
        } catch (const std::exception &e) {
            state = "failed";
            result = json{{"ok", false}, {"error", e.what()}};
        }
        std::lock_guard lock(mutex_);
        s->result = std::move(result);
        s->state = state;
        running_.reset();
        context_.reset();
    });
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
    return running_ ? reportOf(*running_) : json(nullptr);
}

json BenchJobs::latest() const {
    std::lock_guard lock(mutex_);
    if (running_) return reportOf(*running_);
    return lastWorker_ ? reportOf(*lastWorker_) : json(nullptr);
}

bool BenchJobs::cancel() {
    std::lock_guard lock(mutex_);
    if (!context_) return false;
    context_->cancel_ = true;
    return true;
}

int BenchJobs::jobsStarted() const {
    std::lock_guard lock(mutex_);
    return nextId_ - 1;
}

void BenchJobs::join() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace omra::serve

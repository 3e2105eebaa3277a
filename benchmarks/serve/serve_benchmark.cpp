// omra serve over loopback against the simulated bench: the answer time of
// GET /api/state to a client that keeps its connection (each answer must go
// out at once, not after the client's delayed acknowledgement of some 40 ms)
// and to one that connects anew each time; and the server process's memory
// over a thousand captures and a thousand reads of every register, which a
// steady server ends where it started.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "footprint.hpp"
#include "omra/platform.hpp"
#include "server.hpp"
#include "sim_bench_fixture.hpp"

namespace {

using omra::benchmarks::soak;
namespace fs = std::filesystem;

// A server on a free loopback port over the "sim" platform, with a scratch
// folder as its working folder, served from a thread of its own.
class RunningServer {
public:
    RunningServer() {
        omra::bindPlatform(std::string_view("sim"));
        omra::serve::ServeOptions o;
        o.listen = {"127.0.0.1", 0};
        o.workFolder = fs::current_path();
        o.platformName = "sim";
        server_ = std::make_unique<omra::serve::Server>(o);
        server_->bind();
        runner_ = std::thread([this] { server_->run(); });
    }
    ~RunningServer() {
        server_->stop();
        runner_.join();
        server_.reset();
        omra::unbindPlatform();
    }
    RunningServer(const RunningServer &) = delete;
    RunningServer &operator=(const RunningServer &) = delete;

    std::unique_ptr<httplib::Client> client(bool keepAlive) const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        c->set_keep_alive(keepAlive);
        return c;
    }

private:
    // Entered first and left last: the captures' trace files go there.
    omra::benchmarks::ScratchDir dir_{"omra-serve-bench-"};
    std::unique_ptr<omra::serve::Server> server_;
    std::thread runner_;
};

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t at = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())));
    return sorted[at];
}

// range(0): 1 keeps the connection, 0 connects for each request.
void BM_ServeStateAnswerTime(benchmark::State &state) {
    RunningServer server;
    auto client = server.client(state.range(0) == 1);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = client->Get("/api/state");
        const auto end = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            state.SkipWithError("GET /api/state failed");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
}

BENCHMARK(BM_ServeStateAnswerTime)->ArgName("keep_alive")->Arg(1)->Arg(0)->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_ServeSoakCapturesAndReadAlls(benchmark::State &state) {
    constexpr int rounds = 1000;
    // Enough for the bench's bounded records and the server's workers to
    // reach their working size.
    constexpr int warmUpRounds = 500;
    RunningServer server;
    auto client = server.client(true);
    const std::string capture = R"({"samples":4096})";
    auto round = [&] {
        const auto c = client->Post("/api/capture", capture, "application/json");
        const auto r = client->Post("/api/registers/read-all", "{}", "application/json");
        return c && c->status == 200 && r && r->status == 200;
    };
    soak(state, warmUpRounds, rounds, round);
}

BENCHMARK(BM_ServeSoakCapturesAndReadAlls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

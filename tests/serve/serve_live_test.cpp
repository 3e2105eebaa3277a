// Live capture over server-sent events: the stream's events, averaging,
// register writes between captures while other jobs are refused, and the run
// ending when it is stopped or its client goes away; the spectrum average's
// arithmetic on spectra of known bins.
#include <atomic>
#include <mutex>

#include "serve_fixture.hpp"
#include "spectrum_average.hpp"

namespace omra::serve {
namespace {

// One block of the stream: its "event: " line gives the name and its "data: " line the JSON.
struct Event {
    std::string name;
    json data;
};

// Reads a live stream on its own client; `onEvent` returning false drops
// the connection.
class LiveStream {
public:
    // It has a client of its own because run() holds the connection for the whole stream, while
    // the test sends other requests through the fixture's client.
    LiveStream(int port, json body, std::function<bool(const Event &)> onEvent = nullptr)
        : client_("127.0.0.1", port), body_(std::move(body)), onEvent_(std::move(onEvent)) {}

    // Blocks until the stream ends. The result is 0 when there is no response, which includes a
    // stream dropped by `onEvent`.
    int run() {
        httplib::Request req;
        req.method = "POST";
        req.path = "/api/live";
        req.body = body_.dump();
        req.set_header("Content-Type", "application/json");
        // Bytes are handled as they arrive, not after the reply is complete; a false from take()
        // makes the client cancel the request.
        req.content_receiver = [this](const char *data, std::size_t n, std::uint64_t,
                                      std::uint64_t) { return take(std::string_view(data, n)); };
        const auto r = client_.send(req);
        return r ? r->status : 0;
    }

    // Returns a copy made under the lock, since take() may be adding events on another thread.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string errorBody;

private:
    bool take(std::string_view text) {
        // Network pieces need not match events, so an unfinished tail waits here. If "event:
        // end\nda" arrives first and "ta: {}\n\n" next, the first call yields nothing and the
        // second yields one event.
        pending_.append(text);
        for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n")) {
            const std::string block = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            Event e;
            for (std::size_t at = 0; at < block.size();) {
                auto line_end = block.find('\n', at);
                // The last line of a block has no line end of its own, because the search for the
                // empty line cut it off.
                if (line_end == std::string::npos) line_end = block.size();
                const std::string line = block.substr(at, line_end - at);
                if (line.starts_with("event: ")) e.name = line.substr(7);
                if (line.starts_with("data: ")) e.data = json::parse(line.substr(6));
                at = line_end + 1;
            }
            {
                // The lock covers just the append. `onEvent_` runs after it is released and may
                // therefore call events(); the event it is given is already in the list.
                std::lock_guard lock(mutex_);
                events_.push_back(e);
            }
            if (onEvent_ && !onEvent_(e)) return false;
        }
        return true;
    }

    httplib::Client client_;
    json body_;
    std::function<bool(const Event &)> onEvent_;
    std::string pending_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

using ServeLive = ServeFixture;

TEST_F(ServeLive, StreamsOneEventPerCaptureWithTheAverageGrowingToItsCount) {
    LiveStream live(server->port(), {{"capture", {{"samples", 4096}}},
                                     {"average", {{"count", 3}, {"mode", "moving"}}},
                                     {"updates", 5}});
    ASSERT_EQ(live.run(), 200);
    const auto events = live.events();
    // Five captures and the closing "end" event.
    ASSERT_EQ(events.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].name, "capture");
        const json &d = events[i].data;
        EXPECT_EQ(d["live"]["update"], i + 1);
        // The depth runs 1, 2, 3, 3, 3: it grows with each capture until the window is full.
        EXPECT_EQ(d["live"]["average"]["depth"], std::min(i + 1, 3));
        EXPECT_EQ(d["live"]["average"]["mode"], "moving");
        EXPECT_TRUE(d["analysis"]["ok"]);
        EXPECT_GT(d["analysis"]["enob"].get<double>(), 10);
        // 4096 real samples give 4096 / 2 + 1 = 2049 bins, counting both zero and half the sample
        // rate.
        EXPECT_EQ(d["spectrum"]["bins"], 2049);
    }
    EXPECT_EQ(events[5].name, "end");
    EXPECT_EQ(events[5].data["updates"], 5);
    EXPECT_TRUE(get("/api/state").body["running"].is_null());
}

TEST_F(ServeLive, RegisterWritesComeBetweenCapturesWhileOtherJobsAreRefused) {
    writeFile("fpga.bin", std::string(300, '\xa5'));
    std::atomic<int> seen{0};
    // No "updates" is given, so the run goes on until the stop request below.
    LiveStream live(server->port(), {{"capture", {{"samples", 4096}}}}, [&](const Event &e) {
        if (e.name == "capture") ++seen;
        return true;
    });
    // run() blocks for as long as the stream lasts, so it needs a thread of its own for the test
    // to send requests meanwhile. `seen` is atomic because that thread raises it.
    std::thread reader([&] { live.run(); });
    while (seen < 2) std::this_thread::yield();

    EXPECT_EQ(get("/api/state").body["running"]["kind"], "live");
    const Reply write = post("/api/registers/write", {{"registers", {{{"address", 0x101}, {"value", 0x5a}}}}});
    EXPECT_EQ(write.status, 200) << write.text;
    // Reading the value back shows that the write took effect during the run and was not merely
    // accepted.
    const Reply read = post("/api/registers/read", {{"addresses", {0x101}}});
    EXPECT_EQ(read.body["registers"][0]["value"], 0x5a);
    struct Refused {
        const char *path;
        json body;
    };
    // The image exists and is confirmed, so the running job is what stands in the way of the flash
    // request.
    for (const Refused &r : {Refused{"/api/flash", {{"image", "fpga.bin"}, {"confirm", true}}},
                             Refused{"/api/capture", json::object()},
                             Refused{"/api/live", json::object()}}) {
        const Reply answer = post(r.path, r.body);
        EXPECT_EQ(answer.status, 409) << r.path << ": " << answer.text;
        EXPECT_EQ(answer.body["running"]["kind"], "live") << r.path;
    }
    // Two more captures after the refusals show that neither they nor the register traffic ended
    // the stream.
    const int before = seen;
    while (seen < before + 2) std::this_thread::yield();

    EXPECT_TRUE(post("/api/live/stop").body["stopped"]);
    // Joined first, so that the event list is final when it is read.
    reader.join();
    const auto events = live.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "end");
    EXPECT_EQ(events.back().data["reason"], "stopped");
    // The run is over, so a second stop finds nothing to end and says so without failing.
    EXPECT_FALSE(post("/api/live/stop").body["stopped"]);
    EXPECT_EQ(post("/api/capture", {{"samples", 1024}}).status, 200);
}

TEST_F(ServeLive, AClientThatGoesAwayEndsTheRun) {
    // Updates 1 and 2 keep the stream going; at update 3 the callback returns false and the
    // connection drops without a stop request.
    LiveStream live(server->port(), {{"capture", {{"samples", 1024}}}},
                    [](const Event &e) { return e.name == "capture" && e.data["live"]["update"] < 3; });
    live.run();
    // The server notices at its next write, one capture later at most.
    while (!get("/api/state").body["running"].is_null()) std::this_thread::yield();
    EXPECT_EQ(post("/api/capture", {{"samples", 1024}}).status, 200);
}

TEST_F(ServeLive, ABadRequestIsRefusedBeforeTheBenchIsTouched) {
    struct Case {
        json body;
        const char *field;
    };
    // Each body has one wrong field, and the error must name it. A count of 257 and zeros probe
    // the limits; "speed" is a field the request does not know.
    for (const Case &c : {Case{{{"average", {{"count", 257}}}}, "count"},
                          Case{{{"average", {{"mode", "median"}}}}, "average.mode"},
                          Case{{{"capture", {{"window", "square"}}}}, "window"},
                          Case{{{"capture", {{"samples", 0}}}}, "samples"},
                          Case{{{"updates", 0}}, "updates"},
                          Case{{{"speed", 2}}, "speed"}}) {
        const Reply r = post("/api/live", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_NE(r.body["error"].get<std::string>().find(c.field), std::string::npos)
            << r.body["error"];
    }
    // The fixture starts a new server for each test, so its count begins at zero and must stay
    // there.
    EXPECT_EQ(jobsRun(), 0);
}

// Eight samples give 8 / 2 + 1 = 5 bins. With all of them equal, one bin is enough to check the
// average.
analysis::PowerSpectrum flat(double level) {
    analysis::PowerSpectrum p;
    p.bins.assign(5, level);
    p.samples = 8;
    p.captures = 1;
    return p;
}

TEST(SpectrumAverage, MovingWindowAndExponentialOnKnownSpectra) {
    // With a window of 2 the results are 1, then (1 + 3) / 2 = 2, then (3 + 7) / 2 = 5.
    SpectrumAverage moving(2, AverageMode::moving);
    EXPECT_DOUBLE_EQ(moving.add(flat(1)).bins[0], 1);
    EXPECT_DOUBLE_EQ(moving.add(flat(3)).bins[0], 2);
    EXPECT_DOUBLE_EQ(moving.add(flat(7)).bins[0], 5);  // the 1 has left the window
    EXPECT_EQ(moving.depth(), 2u);

    SpectrumAverage exponential(2, AverageMode::exponential);
    EXPECT_DOUBLE_EQ(exponential.add(flat(1)).bins[0], 1);
    EXPECT_DOUBLE_EQ(exponential.add(flat(3)).bins[0], 2);   // the mean while filling
    // The input of 6 tells the modes apart: a moving window would give (3 + 6) / 2 = 4.5, and a
    // plain mean of the three 10 / 3.
    EXPECT_DOUBLE_EQ(exponential.add(flat(6)).bins[0], 4);   // 2 + (6 - 2) / 2
    EXPECT_EQ(exponential.depth(), 2u);

    // Another length starts again.
    analysis::PowerSpectrum other = flat(10);
    // Sixteen samples go with 16 / 2 + 1 = 9 bins, so length and bin count stay consistent.
    other.bins.assign(9, 10);
    other.samples = 16;
    // Bin 8 does not exist in the earlier spectra, and the plain 10 shows that nothing of the old
    // average of 4 was mixed in.
    EXPECT_DOUBLE_EQ(exponential.add(other).bins[8], 10);
    EXPECT_EQ(exponential.depth(), 1u);
}

}  // namespace
}  // namespace omra::serve

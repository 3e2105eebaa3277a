// omra serve under hostile clients: bodies built to break the parser or the
// memory, connections that trickle or idle, a second server on the port,
// cross-site forms, and paths that lead out of the working folder. The
// server refuses each and keeps serving, with a running job intact.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "serve_fixture.hpp"

namespace omra::serve {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A bare TCP connection, for what an HTTP client will not send.
class RawConnection {
public:
    // A failed connect does not throw; the caller asks connected().
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    // The object owns its descriptor, and a copy would close it a second time.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return connected_; }
    // False once the server no longer takes bytes.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the whole test program. The call may also take fewer bytes than
            // offered, hence the loop.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Whatever arrives within `wait`; closed() tells whether the server hung up.
    std::string receive(std::chrono::milliseconds wait) {
        std::string got;
        const auto until = SteadyClock::now() + wait;
        for (;;) {
            // The time left is worked out anew on each round, so a steady drip of bytes cannot
            // stretch the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - SteadyClock::now());
            pollfd p{fd_, POLLIN, 0};
            // A negative timeout would make poll wait without end, so a passed deadline becomes 0,
            // which still picks up bytes that have already arrived.
            if (::poll(&p, 1, int(std::max<long>(left.count(), 0))) <= 0) return got;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as the server hanging up. What was read before is still returned.
            if (n <= 0) {
                closed_ = true;
                return got;
            }
            got.append(buffer, std::size_t(n));
            // With data arriving without pause, poll would keep succeeding even at timeout 0; this
            // check ends the loop after the deadline.
            if (left.count() <= 0) return got;
        }
    }
    // Also true when the server has closed the connection, since poll reports that as an event
    // too. A true result therefore means an answer or an end.
    bool readable() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// For "HTTP/1.1 413 ..." the prefix takes 9 characters and the next three give 413. A text shorter
// than 12 characters, such as the empty one after a silent close, gives 0.
int statusOf(const std::string &response) {
    constexpr std::string_view head = "HTTP/1.1 ";
    if (response.rfind(head, 0) != 0 || response.size() < head.size() + 3) return 0;
    return std::stoi(response.substr(head.size(), 3));
}

// A depth of 3 with square brackets gives "[[[]]]": balanced, so the depth is what the parser has
// to object to.
std::string nested(char open, char close, std::size_t depth) {
    return std::string(depth, open) + std::string(depth, close);
}

class HostileFixture : public ServeFixture {
protected:
    // The port is read at each call, so after restart() the header must be built again.
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }

    // Sends a request's head, then body bytes until the server answers (or
    // 64 MiB went); the answer and what was sent.
    struct Flood {
        int status = 0;
        std::size_t sent = 0;
    };
    // `framing` is one or more whole header lines, each with its own line end; the empty line that
    // closes the head is added here. `chunked` must agree with it, as it decides how the body
    // bytes are wrapped.
    Flood flood(const std::string &framing, bool chunked) {
        RawConnection c(server->port());
        EXPECT_TRUE(c.connected());
        Flood f;
        c.send("POST /api/registers/read HTTP/1.1\r\n" + hostHeader() +
               "Content-Type: application/json\r\n" + framing + "\r\n");
        const std::string piece(65536, ' ');
        // A chunk starts with its size in hexadecimal: 10000 is 65536, the length of `piece`. The
        // two must change together.
        const std::string chunk = "10000\r\n" + piece + "\r\n";
        // The answer is looked for between pieces, so the flood stops soon after the server
        // replies. A failed send ends it as well, and the reply may still be waiting to be read.
        while (f.sent < (std::size_t(64) << 20) && !c.readable()) {
            if (!c.send(chunked ? chunk : piece)) break;
            // This counts body bytes handed to the socket, without the chunk framing. Some may sit
            // in system buffers unread, so it is an upper bound on what the server took in.
            f.sent += piece.size();
        }
        f.status = statusOf(c.receive(2000ms));
        return f;
    }
};

// ---- bodies ---------------------------------------------------------------------

TEST_F(HostileFixture, HostileBodiesAreRefusedWhileAJobRunsOn) {
    std::latch running(1);
    std::atomic<bool> stop{false};
    // The job is started directly on the server's job list and does nothing but wait, so it stays
    // "running" for as long as the test needs. It holds references to `running` and `stop`, and so
    // must end before they go out of scope.
    auto started = server->api().jobs().start("flash", {}, [&](JobContext &job) {
        job.progress(1, 10, "pages", "programming");
        // Counted down from inside the job, so running.wait() returns once the job is really under
        // way and has reported progress.
        running.count_down();
        while (!job.cancelRequested() && !stop) std::this_thread::yield();
        return json{{"ok", false}, {"cancelled", true}};
    });
    // Checked before the wait, because a job that was not started would never release the latch.
    ASSERT_TRUE(started);
    running.wait();

    struct Case {
        const char *what;
        const char *path;
        std::string body;
        const char *message;
    };
    // Each body is paired with a part of the error it must bring. In the encoding cases, 0xff
    // cannot occur in UTF-8 and 0xc3 needs a continuation byte, which 0x28 is not. In the number
    // cases, 1e400 is far beyond the largest double, about 1.8e308.
    const Case cases[] = {
        {"100000 nested lists in a field", "/api/registers/read",
         R"({"addresses":)" + nested('[', ']', 100000) + "}", "nested deeper than 32 levels"},
        {"100000 nested lists alone", "/api/capture", nested('[', ']', 100000),
         "nested deeper than 32 levels"},
        {"nested objects", "/api/capture",
         [] {
             // Builds {"a":{"a": ... 1 ... }} with 5000 levels. The braces balance, so the text is
             // well-formed JSON apart from its depth.
             std::string s;
             for (int i = 0; i < 5000; ++i) s += R"({"a":)";
             return s + "1" + std::string(5000, '}');
         }(),
         "nested deeper than 32 levels"},
        {"a list where a number goes", "/api/capture", R"({"samples":[[[[[1]]]]],"fs_hz":1e7})",
         "samples: a list is not a number"},
        {"an object where a flag goes", "/api/capture",
         R"({"samples":64,"fs_hz":1e7,"reverse_bits":{"a":[1,2,3]}})",
         "reverse_bits: an object is not true or false"},
        {"ill-formed UTF-8 in a text", "/api/capture", "{\"window\":\"\xff\xfe\"}",
         "the request body is no JSON"},
        {"ill-formed UTF-8 in a name", "/api/capture", "{\"\xc3\x28\":1}",
         "the request body is no JSON"},
        {"a number beyond a double", "/api/capture", R"({"samples":1e400,"fs_hz":1e7})",
         "the request body is no JSON"},
        {"a negative one", "/api/capture", R"({"samples":64,"fs_hz":-1e400})",
         "the request body is no JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The body goes out as raw text, since several of these could not be made by dumping a
        // json value.
        const Reply r = postText(c.path, c.body);
        EXPECT_EQ(r.status, 400) << r.text.substr(0, 300);
        EXPECT_NE(r.body.value("error", "").find(c.message), std::string::npos)
            << r.text.substr(0, 300);
    }

    // Bodies larger than the cap, whatever their framing, are refused
    // while they arrive.
    const Flood chunked = flood("Transfer-Encoding: chunked\r\n", true);
    EXPECT_EQ(chunked.status, 413);
    // The bound lies well above the 1 MiB cap, to leave room for bytes held in socket buffers, and
    // well below the 64 MiB on offer, so it fails if the server reads to the end first.
    EXPECT_LT(chunked.sent, std::size_t(8) << 20);
    // The declared length is 64 MiB, the most flood() will send, so the framing is honest and the
    // size alone is at issue.
    const Flood declared = flood("Content-Length: 67108864\r\n", false);
    EXPECT_EQ(declared.status, 413);
    EXPECT_LT(declared.sent, std::size_t(8) << 20);
    // A chunked body just over the cap: the cap is exact.
    {
        RawConnection c(server->port());
        // One byte over 1 MiB is 1048577, which the size line below gives as 100001. The body is
        // one chunk followed by the closing empty chunk, so it is complete and well framed.
        const std::string body(std::size_t(1 << 20) + 1, ' ');
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        c.send("POST /api/search HTTP/1.1\r\n" + hostHeader() +
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + size +
               "\r\n" + body + "\r\n0\r\n\r\n");
        EXPECT_EQ(statusOf(c.receive(2000ms)), 413);
    }

    // The job never noticed.
    const Reply state = get("/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body["running"]["kind"], "flash");
    EXPECT_EQ(get("/api/job").body["job"]["state"], "running");
    EXPECT_EQ(post("/api/job/cancel").body["cancelled"], true);
    // Waiting for the end here also makes sure the job has let go of this test's local variables.
    EXPECT_EQ(finishedJob()["state"], "cancelled");
    stop = true;
}

// ---- connections ------------------------------------------------------------------

TEST_F(HostileFixture, SlowClientsDoNotLockOthersOut) {
    // More trickling connections than the workers a fixed pool would have.
    const unsigned pool = std::max(8u, std::thread::hardware_concurrency() - 1);
    std::vector<std::unique_ptr<RawConnection>> slow;
    // With 16 hardware threads the pool would be 15 and 21 connections are opened. Each sends a
    // head without its closing empty line, so the server has to keep waiting for the rest.
    for (unsigned i = 0; i < pool + 6; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server->port()));
        slow.back()->send("POST /api/search HTTP/1.1\r\n" + hostHeader());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            // Another header line keeps each request alive but unfinished. The result is ignored,
            // as the server may hang up on a slow client at any time.
            for (auto &c : slow) c->send("X-Slow: 1\r\n");
            // The half second between lines is slept in steps of 10 ms, so that setting `done`
            // ends the thread quickly.
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(10ms);
        }
    });
    // If the slow clients did hold the server up, the request would give status 0 after three
    // seconds and fail the test, not hang it.
    client->set_read_timeout(3, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/state").status, 200);
    EXPECT_EQ(post("/api/search").status, 200);
    done = true;
    // The thread uses `slow` and `done` by reference, so it must end before they are destroyed.
    trickle.join();
}

TEST_F(HostileFixture, AConnectionEndsAtItsRequestDeadlineAndWhenIdle) {
    ConnectionLimits limits;
    // Both limits are equal, so it is the traffic that decides which one applies: a drip every 50
    // ms never leaves the connection idle for 300 ms, while a silent one reaches the idle limit.
    limits.requestDeadline = 300ms;
    limits.idleTimeout = 300ms;
    // This comes before the requests are built, because hostHeader() must name the new port.
    restart("sim", {}, limits);
    struct Case {
        const char *what;
        std::string head;    // sent at once
        std::string drip;    // then sent every 50 ms
        int status;          // the answer, 0 for none
    };
    const std::string get = "GET /api/state HTTP/1.1\r\n" + hostHeader();
    // At one byte per 50 ms the promised 1000 bytes would take about 50 seconds, so that body
    // cannot finish in time. The last case has a complete request, gets its 200 and then stays
    // silent until the server closes.
    const Case cases[] = {
        {"headers that never end", get, "X-Slow: 1\r\n", 408},
        {"a body that never ends",
         "POST /api/search HTTP/1.1\r\n" + hostHeader() +
             "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
         " ", 408},
        {"an idle kept-alive connection", get + "\r\n", "", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection conn(server->port());
        conn.send(c.head);
        std::string answer;
        // Ten times the limits: ample on a busy machine, yet a server that holds on to the
        // connection still fails the test.
        const auto bound = SteadyClock::now() + 3s;
        while (!conn.closed() && SteadyClock::now() < bound) {
            if (!c.drip.empty()) conn.send(c.drip);
            // The 50 ms spent receiving also sets the pace of the drip. The answer is gathered
            // over the rounds because the close may come in a later one than the status.
            answer += conn.receive(50ms);
        }
        EXPECT_TRUE(conn.closed());
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    }
}

TEST_F(HostileFixture, ASecondServerCannotTakeAServedPort) {
    ServeOptions o;
    // The port is the one in use, not 0, so bind() has no free port to fall back on. It must
    // throw, as two servers sharing a port could split the clients between them.
    o.listen = {"127.0.0.1", server->port()};
    o.workFolder = dir.path();
    o.platformName = "sim";
    Server second(o);
    EXPECT_THROW(second.bind(), std::runtime_error);
    EXPECT_EQ(get("/api/state").status, 200);
}

// ---- cross-site requests ------------------------------------------------------------

TEST_F(HostileFixture, ChangingRequestsFromOtherSitesAreRefused) {
    // An origin is scheme, host and port together; the Referer cases below each differ from it in
    // one or more of these.
    const std::string self = "http://127.0.0.1:" + std::to_string(server->port());
    struct Case {
        const char *what;
        httplib::Headers headers;
        std::string contentType;
        int status;
    };
    // Where both the site and the type are wrong, the expected status is 403, so the site is
    // judged before the type. The last two cases show that a matching port does not excuse a
    // foreign host, and that the scheme counts too.
    const Case cases[] = {
        {"a script or tool", {}, "application/json", 200},
        {"with parameters", {}, "application/json; charset=utf-8", 200},
        {"the page itself", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, "application/json", 200},
        {"typed in", {{"Sec-Fetch-Site", "none"}}, "application/json", 200},
        {"own Referer", {{"Referer", self + "/?x=1"}}, "application/json", 200},
        {"a plain-text form", {}, "text/plain", 415},
        {"a form", {}, "application/x-www-form-urlencoded", 415},
        {"no type", {}, "", 415},
        {"cross-site, no Origin", {{"Sec-Fetch-Site", "cross-site"}}, "text/plain", 403},
        {"same-site, no Origin", {{"Sec-Fetch-Site", "same-site"}}, "application/json", 403},
        {"foreign Referer", {{"Referer", "http://evil.example/page"}}, "text/plain", 403},
        {"foreign Referer on this port", {{"Referer", "http://evil.example:" +
                                                          std::to_string(server->port()) + "/"}},
         "application/json", 403},
        {"HTTPS Referer", {{"Referer", "https://127.0.0.1:" + std::to_string(server->port()) + "/"}},
         "application/json", 403},
    };
    const int before = jobsRun();
    int allowed = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sent through the client itself, because post() fixes the content type that these cases
        // vary.
        const auto r = client->Post("/api/search", c.headers, "{}", c.contentType.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        allowed += r->status == 200;
    }
    // Five of the cases are allowed, so the count must rise by exactly five; a refused request
    // that had still started its job would show here.
    EXPECT_EQ(jobsRun(), before + allowed);
    // Reading changes nothing: a link from elsewhere may still show the state.
    EXPECT_EQ(get("/api/state", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

// ---- paths ------------------------------------------------------------------------

TEST_F(HostileFixture, NoPathLeadsOutOfTheWorkingFolder) {
    TempDir outside;
    namespace fs = std::filesystem;
    // Neither target exists. Opening such a link for writing would create the file in the other
    // folder, so a check that merely finds nothing at the path is not enough.
    fs::create_symlink(outside.path() / "table.txt", dir.path() / "clock.txt");
    fs::create_symlink(outside.path() / "results.txt", dir.path() / "results.txt");
    fs::create_directory(dir.path() / "runs");
    // Opening a pipe normally blocks until its other end is opened, so a server that tried to read
    // this one could hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    writeFile("notes.txt", "x\n");
    // Sound settings, so that in the results case the linked file is the one thing left to refuse.
    measurement::writeTestSettings((dir.path() / "good.txt").string(), testSettings());
    auto settingsWith = [&](const std::string &name, const std::string &device,
                            const std::string &folder) {
        auto t = testSettings();
        // Storing samples is switched on so that the Device and File path are used to name files
        // on disk.
        t.values.StoreToFile = 1;
        t.deviceName = device;
        t.filePath = folder;
        measurement::writeTestSettings((dir.path() / name).string(), t);
    };
    settingsWith("up.txt", "../../x", "samples");
    settingsWith("rooted.txt", "/tmp/x", "samples");
    settingsWith("onfile.txt", "dut", "notes.txt");

    struct Case {
        const char *what;
        std::string method, path;
        json body;
        const char *message;
    };
    // The messages are parts of the full error and tell which check refused the request, since the
    // status is 400 throughout. GET cases carry their file in the query and leave the body null.
    const Case cases[] = {
        {"a clock table linked to nowhere", "POST", "/api/clock/add",
         {{"rate", 10000}, {"table", "clock.txt"}}, "which leads nowhere"},
        {"a results file linked to nowhere", "POST", "/api/test",
         {{"settings", "good.txt"}, {"results", "results.txt"}}, "which leads nowhere"},
        {"a Device going up", "POST", "/api/test", {{"settings", "up.txt"}},
         "Device '../../x' names the sample files"},
        {"a Device from the root", "POST", "/api/test", {{"settings", "rooted.txt"}},
         "must be a name, not a path"},
        {"a File path naming a file", "POST", "/api/test", {{"settings", "onfile.txt"}},
         "is no folder"},
        {"a pipe as results", "GET", "/api/results?file=fifo", nullptr, "is no regular file"},
        {"a pipe as CSV", "GET", "/api/results.csv?file=fifo", nullptr, "is no regular file"},
        {"a folder as results", "GET", "/api/results?file=runs", nullptr, "is no regular file"},
        {"a pipe as settings", "POST", "/api/test", {{"settings", "fifo"}}, "is no regular file"},
        {"a pipe as flash image", "POST", "/api/flash", {{"image", "fifo"}, {"confirm", true}},
         "is no regular file"},
    };
    const int before = jobsRun();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = c.method == "GET" ? get(c.path) : post(c.path, c.body);
        EXPECT_EQ(r.status, 400) << r.text;
        EXPECT_NE(r.body.value("error", "").find(c.message), std::string::npos) << r.text;
    }
    // The refusals come before a job is started, not as the failure of one.
    EXPECT_EQ(jobsRun(), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // From the folder "samples", the Device "../../x" climbs to the parent of the working folder,
    // so this is where its first sample file would have landed.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x_trial1_ch0.txt"));
}

}  // namespace
}  // namespace omra::serve

/*
 * Puts a BenchApi and the run records behind an HTTP server. The constructor registers the
 * handlers before a socket exists: a check that runs ahead of routing, the page's files, the JSON
 * calls and the error answers. A JSON call goes through route(), which parses the body, runs the
 * call and turns an exception into a failure answer. bind() must come before run(), because the
 * port it finds goes into the request check and the page address. run() blocks its thread until
 * stop(), and the two settle which came first through flags kept under runMutex.
 */
#include "server.hpp"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api_answer.hpp"
#include "assets.hpp"
#include "capture_export.hpp"
#include "live_api.hpp"
#include "register_map_api.hpp"
#include "settings_api.hpp"
#include "test_spectra.hpp"
#include "runs_api.hpp"

namespace omra::serve {

namespace {

// The page's address, the one place a token may stand in a URL: the page
// then holds it as a cookie and leaves it out of every address it makes.
bool isPageLoad(const httplib::Request &req) { return req.method == "GET" && req.path == "/"; }

// The first place that holds a token decides: Authorization, X-Omra-Token, the page's query, then
// the cookie. A wrong bearer token is therefore not rescued by a good cookie. No token at all
// gives nullopt, which is distinct from an empty one.
std::optional<std::string> presentedToken(const httplib::Request &req) {
    const std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (auth.starts_with(bearer)) return auth.substr(bearer.size());
    if (req.has_header("X-Omra-Token")) return req.get_header_value("X-Omra-Token");
    if (isPageLoad(req) && req.has_param("token")) return req.get_param_value("token");
    // The cookie the page got with its first load, for the files it loads.
    const std::string cookies = req.get_header_value("Cookie");
    constexpr std::string_view name = "omra_token=";
    // Walks the "; "-separated pairs. For "a=1; omra_token=xyz" the first pair ends at index 3,
    // the scan skips the blank to index 5, and the second pair yields "xyz".
    for (std::size_t at = 0; at < cookies.size();) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const auto end = cookies.find(';', at);
        // For the last pair `end` is npos, and substr cuts the oversized count down to what is
        // left.
        const std::string_view c = std::string_view(cookies).substr(at, end - at);
        if (c.starts_with(name)) return std::string(c.substr(name.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// Whole mebibytes are printed as such and anything else to the byte, so the limit in a message is
// exact: 8388608 gives "8 MiB", 8388609 gives "8388609 bytes".
std::string megabytes(std::size_t bytes) {
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                  : std::to_string(bytes) + " bytes";
}

}  // namespace

struct Server::Impl {
    explicit Impl(const ConnectionLimits &limits) : http(limits) {}
    BoundedServer http;
    // 0 until bind() succeeds.
    int port = 0;
    // Guards stopRequested and the moment `started` is set, so that run() and stop() cannot both
    // miss each other.
    std::mutex runMutex;
    bool stopRequested = false;
    // Atomic because stop() polls `finished` without holding the mutex.
    std::atomic<bool> started{false}, finished{false};
};

// The initializers of api_ and impl_ read options_, so options_ must stay declared before them in
// the class. The handlers capture `this` or the BenchApi by reference, which holds because the
// Server cannot be copied and owns both.
Server::Server(ServeOptions options)
    : options_(std::move(options)),
      api_(std::make_unique<BenchApi>(WorkFolder(options_.workFolder), options_.platformName)),
      impl_(std::make_unique<Impl>(options_.limits)) {
    auto &http = impl_->http;
    const std::size_t maxBody = options_.limits.maxBodyBytes;

    // Runs before any route is looked up, so the page's files are checked like the API calls. The
    // headers are set ahead of the check so that a refusal carries them too.
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
                       "data: blob:; frame-ancestors 'none'");
        // The guard needs the bound port, known only after bind().
        RequestGuard guard({options_.listen.host, impl_->port}, options_.token);
        // These locals keep the header text alive until check() has returned, even where a fact
        // merely views it. A header that is absent reads as an empty string here; the token alone
        // keeps "absent" apart from "empty".
        const std::string host = req.get_header_value("Host"),
                          origin = req.get_header_value("Origin"),
                          referer = req.get_header_value("Referer"),
                          fetchSite = req.get_header_value("Sec-Fetch-Site"),
                          contentType = req.get_header_value("Content-Type");
        const std::optional<std::string> token = presentedToken(req);
        RequestFacts facts{req.method, host, origin, referer, fetchSite, contentType, std::nullopt};
        if (token) facts.token = *token;
        switch (guard.check(facts)) {
        case Verdict::allowed:
            break;
        case Verdict::badHost:
            sendJson(res, 403,
                     {{"ok", false},
                      {"error", "refused: the Host header '" + req.get_header_value("Host") +
                                    "' does not name this server"}});
            return httplib::Server::HandlerResponse::Handled;
        case Verdict::badOrigin:
            sendJson(res, 403,
                     {{"ok", false},
                      {"error", "refused: a request from the page at '" +
                                    req.get_header_value("Origin") + "', not this server's own"}});
            return httplib::Server::HandlerResponse::Handled;
        case Verdict::crossSite:
            sendJson(res, 403,
                     {{"ok", false},
                      {"error", "refused: a request from another site (Sec-Fetch-Site or "
                                "Referer), not from this server's page"}});
            return httplib::Server::HandlerResponse::Handled;
        case Verdict::badContentType:
            sendJson(res, 415,
                     {{"ok", false},
                      {"error", "refused: an API call's body is JSON, sent with "
                                "'Content-Type: application/json'"}});
            return httplib::Server::HandlerResponse::Handled;
        case Verdict::badToken:
            sendJson(res, 401,
                     {{"ok", false},
                      {"error", "refused: this server needs the token it printed at start "
                                "(open the page at the address it printed, or send "
                                "'Authorization: Bearer TOKEN')"}});
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled hands the request on to the routes; the refusals above return Handled, which
        // ends it there.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    for (const Asset &asset : pageAssets()) {
        const std::string path(asset.url);
        // The asset is captured by value because the loop's reference is gone when a request
        // comes. The pre-routing check has passed by then, so the cookie goes to a client that was
        // let in. HttpOnly keeps it from scripts, and SameSite=Strict keeps it off requests that
        // other sites start.
        http.Get(path, [this, asset](const httplib::Request &req, httplib::Response &res) {
            res.set_content(std::string(asset.body), std::string(asset.contentType));
            // The page's own files and calls then carry the token as a cookie.
            if (!options_.token.empty() && isPageLoad(req) && req.has_param("token"))
                res.set_header("Set-Cookie", "omra_token=" + options_.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
        });
    }

    using Call = std::function<json(const json &)>;
    // Makes an httplib handler out of a function from JSON to JSON. The handler holds copies of
    // the call and the limit, since it outlives this constructor.
    auto route = [maxBody](Call call) {
        return [call, maxBody](const httplib::Request &req, httplib::Response &res) {
            // The connection's budget holds a chunked body near the cap;
            // this makes the cap exact.
            if (req.body.size() > maxBody) {
                sendJson(res, 413,
                         {{"ok", false},
                          {"error", "the request body is larger than " + megabytes(maxBody)}});
                return;
            }
            try {
                // The call finishes before anything is put in the response, so an exception leaves
                // a clean slate for sendFailure.
                sendJson(res, 200, call(parseRequestBody(req.body)));
            } catch (...) {
                sendFailure(res, std::current_exception());
            }
        };
    };
    auto post = [&](const char *path, Call call) { http.Post(path, route(std::move(call))); };
    // Refers to the object api_ owns, not to this local name, so the handlers may keep the
    // reference after the constructor returns.
    BenchApi &a = *api_;
    post("/api/search", [&a](const json &b) { return a.search(b); });
    post("/api/info", [&a](const json &b) { return a.info(b); });
    post("/api/close", [&a](const json &b) { return a.close(b); });
    post("/api/registers/read-all", [&a](const json &b) { return a.readAllRegisters(b); });
    post("/api/registers/read", [&a](const json &b) { return a.readRegisters(b); });
    post("/api/registers/write", [&a](const json &b) { return a.writeRegisters(b); });
    post("/api/registers/compare", [&a](const json &b) { return a.compareRegisters(b); });
    post("/api/capture", [&a](const json &b) { return a.capture(b); });
    post("/api/linearity", [&a](const json &b) { return a.linearity(b); });
    post("/api/clock/add", [&a](const json &b) { return a.clockAdd(b); });
    post("/api/clock/set", [&a](const json &b) { return a.clockSet(b); });
    post("/api/flash", [&a](const json &b) { return a.flash(b); });
    post("/api/test", [&a](const json &b) { return a.testRun(b); });
    post("/api/sweep", [&a](const json &b) { return a.sweepRun(b); });
    post("/api/job/cancel", [&a](const json &) { return a.cancel(); });
    addLiveRoutes(http, a);
    addExportRoutes(http, a.latestCapture());
    addRegisterMapRoutes(http, a);
    addSettingsRoutes(http, a);
    addTestSpectraRoutes(http, a.testSpectra());
    // The run records: a filter or a run named in the query.
    auto runs = std::make_shared<RunsApi>(recordsLocation(a.folder()));
    // Builds the JSON a RunsApi call expects from the query string: "?runs=3&runs=7&data=1"
    // becomes {"runs": ["3", "7"], "data": true}. Run IDs stay text. Of a repeated key that is not
    // a list, the last value stands.
    auto query = [](const httplib::Request &req) {
        json q = json::object();
        for (const auto &[key, value] : req.params) {
            if (key == "figures" || key == "runs") {
                // The first push_back turns the new null member into an array, so a single value
                // still arrives as a list.
                q[key].push_back(value);
            } else if (key == "limit") {
                q[key] = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "data") {
                q[key] = value == "1" || value == "true";
            } else {
                q[key] = value;
            }
        }
        return q;
    };
    // The inner lambda refers to `req` on the stack. That holds because the handler route()
    // returns is called at once, within this request. The parsed body is ignored, as the input is
    // in the query.
    http.Get("/api/runs", [runs, route, query](const httplib::Request &req, httplib::Response &res) {
        route([&](const json &) { return runs->list(query(req)); })(req, res);
    });
    http.Get("/api/runs/show", [runs, route, query](const httplib::Request &req, httplib::Response &res) {
        route([&](const json &) { return runs->show(query(req)); })(req, res);
    });
    http.Get("/api/runs/compare", [runs, route, query](const httplib::Request &req, httplib::Response &res) {
        route([&](const json &) { return runs->compare(query(req)); })(req, res);
    });
    http.Get("/api/state", route([&a](const json &) { return a.state(); }));
    http.Get("/api/job", route([&a](const json &) { return a.job(); }));
    http.Get("/api/results", [this, route](const httplib::Request &req, httplib::Response &res) {
        route([&](const json &) { return api_->results(req.get_param_value("file")); })(req, res);
    });
    // Bypasses route() because a good answer is CSV, not JSON.
    http.Get("/api/results.csv", [this](const httplib::Request &req, httplib::Response &res) {
        try {
            const std::string file = req.get_param_value("file");
            res.set_content(api_->resultsCsv(file), "text/csv; charset=utf-8");
            // The download's name is the file's stem with everything but letters, digits, '-' and
            // '_' replaced, so no quote or line break reaches the header: "out/run 1.json" is
            // offered as "run_1.csv".
            std::string base = std::filesystem::path(file).stem().string();
            for (char &c : base)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
            res.set_header("Content-Disposition",
                           "attachment; filename=\"" + (base.empty() ? "results" : base) + ".csv\"");
        } catch (const BadRequest &e) {
            sendJson(res, 400, {{"ok", false}, {"error", e.what()}});
        }
    });
    // httplib calls this for any response with status 400 or above, including one a handler has
    // already filled in. That is why the last branch writes only into an empty body: the messages
    // of the 400, 401, 403 and 415 answers above must survive.
    http.set_error_handler([maxBody](const httplib::Request &, httplib::Response &res) {
        // A body or a request cut off while it was read: the connection closes.
        switch (BoundedServer::currentRequestCut()) {
        case RequestCut::tooLarge:
            res.set_header("Connection", "close");
            sendJson(res, 413,
                     {{"ok", false},
                      {"error", "the request body is larger than " + megabytes(maxBody)}});
            return;
        case RequestCut::tooSlow:
            res.set_header("Connection", "close");
            sendJson(res, 408, {{"ok", false}, {"error", "the request came too slowly"}});
            return;
        case RequestCut::none:
            break;
        }
        if (res.status == 413)
            sendJson(res, 413,
                     {{"ok", false},
                      {"error", "the request body is larger than " + megabytes(maxBody)}});
        else if (res.status == 404)
            sendJson(res, 404, {{"ok", false}, {"error", "no such page or API call"}});
        else if (res.body.empty())
            sendJson(res, res.status,
                     {{"ok", false},
                      {"error", "bad request (an API call is a POST with a JSON body, {} for "
                                "none)"}});
    });
}

// Jobs are cancelled and joined after the server is told to stop and before the members go. impl_
// is then destroyed ahead of api_, so the handlers never outlive the object they refer to.
Server::~Server() {
    stop();
    api_->jobs().cancel();
    api_->jobs().join();
}

// Port 0 lets the system choose, and the chosen port is kept for the request check and the page
// address. Both ways of failing leave impl_->port at 0, which the test at the end turns into the
// exception.
void Server::bind() {
    auto &http = impl_->http;
    if (options_.listen.port == 0) {
        impl_->port = http.bind_to_any_port(options_.listen.host.c_str());
        if (impl_->port < 0) impl_->port = 0;
    } else if (http.bind_to_port(options_.listen.host.c_str(), options_.listen.port)) {
        impl_->port = options_.listen.port;
    }
    if (impl_->port <= 0)
        throw std::runtime_error("cannot listen on " + options_.listen.host + ":" +
                                 std::to_string(options_.listen.port) +
                                 " (in use, or not an address of this machine)");
}

int Server::port() const { return impl_->port; }

// A stop() that came earlier is remembered, and run() then returns without serving. stopRequested
// is not reset, so a stopped Server does not serve again.
void Server::run() {
    {
        std::lock_guard lock(impl_->runMutex);
        if (impl_->stopRequested) return;
        impl_->started = true;
    }
    impl_->http.listen_after_bind();
    // Lets a stop() that is waiting go on when the accept loop ended, or failed to start, by
    // itself.
    impl_->finished = true;
}

void Server::stop() {
    // A live stream holds its connection's worker until its run ends.
    api_->jobs().stopLive();
    {
        std::lock_guard lock(impl_->runMutex);
        impl_->stopRequested = true;
        // Nothing is listening yet, and run() will see stopRequested once it takes the mutex.
        if (!impl_->started) return;
    }
    // run() may not have entered its accept loop yet, and a stop before it
    // does would be lost.
    while (!impl_->finished && !impl_->http.is_running()) std::this_thread::yield();
    // Ends the accept loop; this does not wait for run() to return.
    impl_->http.stop();
}

std::string Server::pageAddress() const {
    std::string host = options_.listen.host;
    if (isWildcard(host)) host = host.find(':') != std::string::npos ? "::1" : "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string url = "http://" + host + ":" + std::to_string(impl_->port) + "/";
    if (!options_.token.empty()) url += "?token=" + options_.token;
    return url;
}

}  // namespace omra::serve

// omra serve on loopback against the simulated bench, for the API's tests:
// a server on a free port, a client, and the replies as JSON.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../temp_dir.hpp"
#include "omra/measurement.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "server.hpp"

namespace omra::serve {

using omra::testing::TempDir;

// Each test gets its own server, port and folder. The main thread acts through the client while
// run() occupies the runner thread, so the two meet over HTTP or through server->api().
class ServeFixture : public ::testing::Test {
protected:
    void start(const std::string &platform = "sim", std::string token = {},
               ConnectionLimits limits = {}) {
        // The order matters: the platform is bound before the Server is built, and bind() comes
        // before port() is read, since listening on port 0 leaves the choice of port to the
        // system.
        ASSERT_EQ(bindPlatform(std::string_view(platform)), OMRA_OK);
        ServeOptions o;
        o.listen = {"127.0.0.1", 0};
        o.token = std::move(token);
        o.workFolder = dir.path();
        o.platformName = platform;
        o.limits = limits;
        server = std::make_unique<Server>(o);
        server->bind();
        runner = std::thread([this] { server->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }
    void SetUp() override { start(); }
    void TearDown() override {
        // stop() lets run() return, without which join() would wait forever. The server is
        // destroyed once its thread has ended, and the platform is unbound last.
        server->stop();
        runner.join();
        server.reset();
        unbindPlatform();
    }

    // The folder and its files survive a restart, but the port and the client are new, so a URL or
    // Host header built earlier is stale.
    void restart(const std::string &platform, std::string token = {},
                 ConnectionLimits limits = {}) {
        TearDown();
        start(platform, std::move(token), limits);
    }

    struct Reply {
        int status = 0;
        json body;
        httplib::Headers headers;
        std::string text;
    };

    // A status of 0 means that no response came. The body stays null unless the type is exactly
    // "application/json"; text holds the raw reply in either case.
    static Reply reply(const httplib::Result &r) {
        Reply out;
        if (!r) return out;
        out.status = r->status;
        out.headers = r->headers;
        out.text = r->body;
        if (r->get_header_value("Content-Type") == "application/json") out.body = json::parse(r->body);
        return out;
    }

    Reply post(const std::string &path, const json &body = json::object(),
               const httplib::Headers &headers = {}) {
        return reply(client->Post(path.c_str(), headers, body.dump(), "application/json"));
    }
    Reply postText(const std::string &path, const std::string &body) {
        return reply(client->Post(path.c_str(), body, "application/json"));
    }
    Reply get(const std::string &path, const httplib::Headers &headers = {}) {
        return reply(client->Get(path.c_str(), headers));
    }

    // Polls the worker job until it ends.
    json finishedJob() {
        for (;;) {
            const Reply r = get("/api/job");
            // Any state but "running" ends the wait, and there is no time limit here.
            if (r.body["job"]["state"] != "running") return r.body["job"];
            std::this_thread::yield();
        }
    }

    void writeFile(const std::string &name, const std::string &content) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a request names it.
        std::ofstream(dir.path() / name, std::ios::binary) << content;
    }

    // Tests compare this count before and after a request to show that a refused one started no
    // job.
    int jobsRun() { return server->api().jobs().jobsStarted(); }

    TempDir dir;
    std::unique_ptr<Server> server;
    std::thread runner;
    std::unique_ptr<httplib::Client> client;
};

// A short test on the simulated bench: two trials of 4096 samples.
inline measurement::TestSettings testSettings() {
    measurement::TestSettings t;
    t.deviceName = "dut";
    t.values.Resolution = 12;
    t.values.Fs = 10000000;
    t.values.Fin = 1000000;
    t.values.NumberOfSamples = 4096;
    t.values.Coherency = 1;
    t.values.NumberOfTrials = 2;
    t.lineHeader = "page";
    t.filePath = "samples";
    t.comments = "-";
    return t;
}

}  // namespace omra::serve

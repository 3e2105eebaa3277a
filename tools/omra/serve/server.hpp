// omra serve: the bench page and its JSON API over HTTP.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bench_api.hpp"
#include "bounded_server.hpp"
#include "request_guard.hpp"

namespace omra::serve {

struct ServeOptions {
    ListenAddress listen{"127.0.0.1", 8080};
    // Required on every request when not empty; the tool makes one whenever
    // it listens beyond loopback.
    std::string token;
    std::filesystem::path workFolder = std::filesystem::current_path();
    std::string platformName;
    ConnectionLimits limits;
};

class Server {
public:
    explicit Server(ServeOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the address (port 0: any free port); throws std::runtime_error
    // when it cannot.
    void bind();
    int port() const;
    // Serves until stop() (from another thread or a signal handler's helper).
    void run();
    void stop();

    BenchApi &api() { return *api_; }
    // The address the page is reached at (with the token when one is needed).
    std::string pageAddress() const;

private:
    struct Impl;
    ServeOptions options_;
    std::unique_ptr<BenchApi> api_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace omra::serve

// omra serve: the bench page and its JSON API, over HTTP on this PC.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "tool.hpp"
#if OMRA_WITH_SERVE
#include <pthread.h>

#include <csignal>
#include <thread>

#include "serve/server.hpp"
#endif

namespace omra::tool {

namespace {

// Starts the HTTP server for the bench page and keeps the command running until SIGINT or SIGTERM.
// The address is parsed and the platform bound before the server is created from the options; a
// separate thread then waits for the signal and stops the server. Builds without OMRA_WITH_SERVE
// keep the command, but it throws with build instructions.
struct ServeArgs {
    std::string listen = "127.0.0.1:8080";
};

#if OMRA_WITH_SERVE
void runServe(Tool &tool, const ServeArgs &a) {
    serve::ServeOptions o;
    o.listen = serve::parseListenAddress(a.listen);
    // Set before the server is constructed from these options. On a loopback address the token
    // stays empty and is not printed.
    if (!serve::isLoopback(o.listen.host)) o.token = serve::makeToken();
    tool.bind();
    o.platformName = tool.platformName();
    serve::Server server(o);
    server.bind();
    std::cout << "omra serve: the bench page is at " << server.pageAddress() << "\n";
    if (!o.token.empty())
        std::cout << "omra serve: listening beyond loopback; every request needs the token "
                  << o.token << "\n";
    std::cout << "omra serve: files are read and written in " << server.api().folder().root().string()
              << "; Ctrl-C stops\n"
              << std::flush;
    // Ctrl-C and SIGTERM are taken by a thread of their own, so that the
    // server stops (and a running job is cancelled) outside a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread is started here, since new threads inherit the mask. Otherwise a
    // signal could end the process by its default action instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "omra serve: stopping\n" << std::flush;
        server.stop();
    });
    server.run();
    // A std::thread must be joined before it is destroyed, or the program terminates.
    waiter.join();
}
#else
void runServe(Tool &, const ServeArgs &) {
    throw std::runtime_error(
        "this omra was built without the bench page: on Linux install libcpp-httplib-dev and "
        "nlohmann-json3-dev, run `npm ci` in tools/omra/web and build again "
        "(scripts/setup-debian --all does both)");
}
#endif

}  // namespace

void addServeCommands(CLI::App &app, Tool &tool) {
    auto a = std::make_shared<ServeArgs>();
    auto *serve = app.add_subcommand(
        "serve", "Serve the bench page and its JSON API over HTTP (loopback only by default)");
    serve->add_option("--listen", a->listen,
                      "HOST:PORT to listen on; beyond loopback every request needs the token "
                      "printed at start")
        ->default_str("127.0.0.1:8080");
    serve->callback([&tool, a] { runServe(tool, *a); });
}

}  // namespace omra::tool

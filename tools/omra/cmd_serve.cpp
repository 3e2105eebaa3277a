// omra serve: the bench page and its JSON API, over HTTP on this PC.
#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include "serve/server.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

struct ServeArgs {
    std::string listen = "127.0.0.1:8080";
};

serve::Server *running = nullptr;

void stopOnSignal(int) {
    // httplib's stop only closes the listening socket, which is safe here.
    if (running) running->stop();
}

void runServe(Tool &tool, const ServeArgs &a) {
    serve::ServeOptions o;
    o.listen = serve::parseListenAddress(a.listen);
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
    running = &server;
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
    server.run();
    running = nullptr;
}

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

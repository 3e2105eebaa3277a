// The simulated generator: its raw-socket face (one thread accepting one
// client at a time on a loopback socket, reading SCPI lines and answering
// queries) and, when asked, its VXI-11 face, both over the one SCPI engine.
#include "omra/simulated_generator.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <optional>
#include <thread>

#include "generator_engine.hpp"
#include "vxi11_face.hpp"

namespace omra {

// Answers SCPI lines from TCP clients out of one shared engine. The constructor opens the
// listening socket and starts the thread in run, which accepts a client, stays in serve until that
// connection ends, and then waits for the next. A false result from the engine's waits ends the
// loops, so the destructor stops the engine before joining. The VXI-11 face, once started, feeds
// the same engine, so both faces act on one state.
struct SimulatedGenerator::Server {
    sim::GeneratorEngine engine;
    sim::Socket listenFd = sim::Socket(-1);
    std::uint16_t port = 0;
    std::thread thread;
    std::unique_ptr<sim::Vxi11Face> vxi11;

    Server(SimulatedBench &b, double fs) : engine(b, fs) {}

    void serve(sim::Socket client) {
        std::string pending;
        // Kept per connection: a new client starts from true whatever the last one left.
        bool settled = true;
        for (;;) {
            if (!engine.waitReadable(client)) return;
            char buffer[1024];
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, std::size_t(n));
            // One recv may bring several lines or part of one: "FREQ?\nPO" runs the first and
            // keeps "PO" for the next read.
            for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                const auto answer = engine.command(line, settled);
                if (!answer) continue;
                if (answer->delayMs > 0 && !engine.pause(answer->delayMs)) return;
                const std::string reply = answer->text + "\n";
                if (!sim::sendAll(client, reply)) return;
            }
        }
    }

    void run() {
        for (;;) {
            if (!engine.waitReadable(listenFd)) return;
            sim::Socket client;
            if (!sim::acceptClient(listenFd, client)) continue;
            serve(client);
            sim::closeSocket(client);
        }
    }
};

SimulatedGenerator::SimulatedGenerator(SimulatedBench &bench, double fullScaleDbm, std::uint16_t port)
    : server_(std::make_unique<Server>(bench, fullScaleDbm)) {
    Server &s = *server_;
    s.port = port;
    s.listenFd = sim::listenOnLoopback(s.port, "");
    // Started last, since run reads listenFd at once.
    s.thread = std::thread([&s] { s.run(); });
}

SimulatedGenerator::~SimulatedGenerator() {
    Server &s = *server_;
    s.engine.stop();
    s.thread.join();
    // The face holds a reference to the engine, so it goes while the Server is still whole.
    s.vxi11.reset();
    sim::closeSocket(s.listenFd);
}

std::uint16_t SimulatedGenerator::port() const { return server_->port; }

std::string SimulatedGenerator::address() const { return "tcp://127.0.0.1:" + std::to_string(server_->port); }

void SimulatedGenerator::startVxi11() {
    // A second call keeps the running face. If the constructor throws, the pointer stays null and
    // vxi11Address stays empty.
    if (!server_->vxi11) server_->vxi11 = std::make_unique<sim::Vxi11Face>(server_->engine);
}

std::string SimulatedGenerator::vxi11Address() const {
    return server_->vxi11 ? server_->vxi11->address() : std::string();
}

void SimulatedGenerator::setFaults(const SimulatedGeneratorFaults &faults) { server_->engine.setFaults(faults); }

SimulatedGeneratorState SimulatedGenerator::state() const { return server_->engine.state(); }

std::vector<std::string> SimulatedGenerator::commands() const { return server_->engine.log(); }

}  // namespace omra

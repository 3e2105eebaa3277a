// The simulated generator's server: one thread accepting one client at a
// time on a loopback socket, reading SCPI lines and answering queries; its
// settings go straight to the simulated bench's signal source.
#include "omra/simulated_generator.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "omra/instruments.hpp"
#include "omra/simulated_bench.hpp"
#include "scpi_command.hpp"

namespace omra {

struct SimulatedGenerator::Server {
    SimulatedBench &bench;
    double fullScaleDbm;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;  // guards what follows
    SimulatedGeneratorFaults faults;
    SimulatedGeneratorState state;
    std::vector<std::string> log;
    std::deque<std::string> errors;

    Server(SimulatedBench &b, double fs) : bench(b), fullScaleDbm(fs) {}

    // Puts the output where the state says, on the bench (mutex held).
    void apply() {
        bench.setSignalFrequency(state.frequencyHz);
        const double dbfs = state.levelDbm + faults.levelErrorDb - fullScaleDbm;
        bench.setSignalLevel(state.output ? std::pow(10.0, dbfs / 20.0) : 0.0);
    }

    static std::string number(double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.12g", v);
        return text;
    }

    // The answer to one line, or nothing for a setting (mutex held).
    std::optional<std::string> handle(const std::string &line, bool &justSet) {
        log.push_back(line);
        const sim::ScpiCommand c = sim::parseScpi(line);
        if (c.header.empty()) return std::nullopt;
        auto queue = [&](const char *entry) { errors.emplace_back(entry); };
        if (c.query) {
            if (c.header == "*IDN") return "omra,simulated signal generator,0,1.0";
            if (c.header == "*OPC") return "1";
            if (c.header == "SYST:ERR") {
                if (errors.empty()) return "0,\"No error\"";
                std::string e = errors.front();
                errors.pop_front();
                return e;
            }
            if (c.header == "FREQ") return number(state.frequencyHz);
            if (c.header == "POW") return number(state.levelDbm);
            if (c.header == "VOLT") return number(instruments::dbmToVpp(state.levelDbm));
            if (c.header == "OUTP") return state.output ? "1" : "0";
            queue("-113,\"Undefined header\"");
            return std::nullopt;
        }
        justSet = true;
        if (c.header == "*CLS") {
            errors.clear();
            return std::nullopt;
        }
        if (c.header == "*RST") {
            state = SimulatedGeneratorState{};
            apply();
            return std::nullopt;
        }
        for (const std::string &refused : faults.refuse)
            if (refused == c.header) {
                queue("-222,\"Data out of range\"");
                return std::nullopt;
            }
        if (c.header == "OUTP") {
            std::string a;
            for (char ch : c.argument) a += char(std::toupper(static_cast<unsigned char>(ch)));
            if (a == "ON" || a == "1") state.output = true;
            else if (a == "OFF" || a == "0") state.output = false;
            else queue("-224,\"Illegal parameter value\"");
            apply();
            return std::nullopt;
        }
        const auto value = sim::parseScpiValue(c.argument);
        if (c.header == "FREQ") {
            if (!value || (value->unit != "" && value->unit != "HZ")) queue("-224,\"Illegal parameter value\"");
            else if (value->value <= 0 || value->value > 6e9) queue("-222,\"Data out of range\"");
            else state.frequencyHz = value->value;
        } else if (c.header == "POW" || c.header == "VOLT") {
            std::optional<double> dbm;
            if (value && (value->unit == "DBM" || (value->unit == "" && c.header == "POW"))) dbm = value->value;
            if (value && (value->unit == "VPP" || (value->unit == "" && c.header == "VOLT")) && value->value > 0)
                dbm = instruments::vppToDbm(value->value);
            if (!dbm) queue("-224,\"Illegal parameter value\"");
            else if (*dbm < -130 || *dbm > 25) queue("-222,\"Data out of range\"");
            else state.levelDbm = *dbm;
        } else {
            queue("-113,\"Undefined header\"");
        }
        apply();
        return std::nullopt;
    }

    // Waits for `ms`, or less when the server stops; false when it stops.
    bool pause(unsigned ms) {
        pollfd p{stopPipe[0], POLLIN, 0};
        return ::poll(&p, 1, int(ms)) == 0;
    }

    void serve(int client) {
        std::string pending;
        bool settled = true;
        for (;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            char buffer[1024];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, std::size_t(n));
            for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                std::optional<std::string> answer;
                bool silent = false, isOpc = false, set = false;
                unsigned settle = 0;
                {
                    std::lock_guard lock(mutex);
                    answer = handle(line, set);
                    silent = faults.silent;
                    settle = faults.settleMs;
                    isOpc = sim::parseScpi(line).header == "*OPC";
                }
                if (set) settled = false;
                if (!answer || silent) continue;
                // A setting is done once its output has settled.
                if (isOpc && !settled && settle > 0 && !pause(settle)) return;
                if (isOpc) settled = true;
                const std::string reply = *answer + "\n";
                if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
            }
        }
    }

    void run() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }
};

SimulatedGenerator::SimulatedGenerator(SimulatedBench &bench, double fullScaleDbm, std::uint16_t port)
    : server_(std::make_unique<Server>(bench, fullScaleDbm)) {
    Server &s = *server_;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t length = sizeof a;
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(s.listenFd, 4) != 0 || ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&a), &length) != 0 ||
        ::pipe2(s.stopPipe, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (s.listenFd >= 0) ::close(s.listenFd);
        throw std::runtime_error("simulated generator: cannot listen on 127.0.0.1 port " +
                                 std::to_string(port) + ": " + why);
    }
    s.port = ntohs(a.sin_port);
    {
        std::lock_guard lock(s.mutex);
        s.apply();
    }
    s.thread = std::thread([&s] { s.run(); });
}

SimulatedGenerator::~SimulatedGenerator() {
    Server &s = *server_;
    const char stop = 1;
    // A pipe with room for a byte takes it; the thread sees it and ends.
    [[maybe_unused]] const ssize_t written = ::write(s.stopPipe[1], &stop, 1);
    s.thread.join();
    ::close(s.listenFd);
    ::close(s.stopPipe[0]);
    ::close(s.stopPipe[1]);
}

std::uint16_t SimulatedGenerator::port() const { return server_->port; }

std::string SimulatedGenerator::address() const { return "tcp://127.0.0.1:" + std::to_string(server_->port); }

void SimulatedGenerator::setFaults(const SimulatedGeneratorFaults &faults) {
    std::lock_guard lock(server_->mutex);
    server_->faults = faults;
    server_->apply();
}

SimulatedGeneratorState SimulatedGenerator::state() const {
    std::lock_guard lock(server_->mutex);
    return server_->state;
}

std::vector<std::string> SimulatedGenerator::commands() const {
    std::lock_guard lock(server_->mutex);
    return server_->log;
}

}  // namespace omra

// The simulated generator's one SCPI engine, behind every face it answers
// on (the raw socket, VXI-11): the state, the faults, the error queue and
// the settling of *OPC?, driving the simulated bench's signal source; and
// the loopback sockets the faces share (POSIX, or Winsock 2 on Windows).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "omra/simulated_generator.hpp"

struct sockaddr_in;

namespace omra {

class SimulatedBench;

namespace sim {

#ifdef _WIN32
using Socket = std::uintptr_t;  // Winsock's SOCKET
#else
using Socket = int;
#endif

// 127.0.0.1 `port`, for binding or connecting to.
sockaddr_in loopbackAddress(std::uint16_t port);
// A socket listening on 127.0.0.1 `port` (0: a free one, which `port`
// then holds). @throws std::runtime_error naming `face` when it cannot
Socket listenOnLoopback(std::uint16_t &port, const std::string &face);
void closeSocket(Socket s);
// A client's socket taken from the listening `s`; false when none came.
bool acceptClient(Socket s, Socket &client);
// Sends all of `text`; false when the client has gone.
bool sendAll(Socket s, const std::string &text);

class GeneratorEngine {
public:
    GeneratorEngine(SimulatedBench &bench, double fullScaleDbm);
    ~GeneratorEngine();
    GeneratorEngine(const GeneratorEngine &) = delete;
    GeneratorEngine &operator=(const GeneratorEngine &) = delete;

    // An answer to a query and how long after the command it may be given.
    struct Answer {
        std::string text;  // without its line end
        unsigned delayMs = 0;
    };
    // One command line of a client; `settled` is that client's: false once
    // it set something, until its *OPC? has waited for the settling.
    // Nothing for a setting, or for any line while the generator is silent.
    std::optional<Answer> command(const std::string &line, bool &settled);

    // Waits for `ms`, or less when the generator stops; false when it stops.
    bool pause(unsigned ms) const;
    // Waits for `s` to be readable; false when the generator stops first
    // (or the wait fails).
    bool waitReadable(Socket s) const;
#ifndef _WIN32
    // Readable once the generator stops: every face's thread polls it.
    int stopFd() const { return stopPipe_[0]; }
#endif
    // Tells every face to stop.
    void stop();

    void setFaults(const SimulatedGeneratorFaults &faults);
    SimulatedGeneratorState state() const;
    std::vector<std::string> log() const;

private:
    void apply();
    std::optional<std::string> handle(const std::string &line, bool &justSet);

    SimulatedBench &bench_;
    double fullScaleDbm_;
    // Its read end becomes readable once the generator stops: a pipe, or on
    // Windows (whose waits take sockets alone) a connected loopback pair.
    Socket stopPipe_[2] = {Socket(-1), Socket(-1)};

    mutable std::mutex mutex_;  // guards what follows
    SimulatedGeneratorFaults faults_;
    SimulatedGeneratorState state_;
    std::vector<std::string> log_;
    std::deque<std::string> errors_;
};

}  // namespace sim
}  // namespace omra

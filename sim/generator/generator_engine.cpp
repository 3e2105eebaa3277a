// The simulated generator's SCPI engine: one command line at a time, read
// by the SCPI parser, its settings going straight to the simulated bench's
// signal source.
#include "generator_engine.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "omra/instruments.hpp"
#include "omra/simulated_bench.hpp"
#include "scpi_command.hpp"

namespace omra::sim {

namespace {

// Turns one command line at a time into a change of the generator's state or an answer, and drives
// the bench's signal source from that state. command() takes the mutex and has handle() parse the
// line and update the state, and apply() then hands frequency and amplitude to the bench. The
// delay before an answer is returned rather than slept, so no wait happens under the lock. The
// socket helpers give loopback listeners and the stop signal: stop() writes one byte that nothing
// here reads back, so it stays visible to each later pause() and waitReadable().
static std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
}

#ifdef _WIN32
constexpr Socket noSocket = INVALID_SOCKET;

std::string lastError() { return "Winsock error " + std::to_string(::WSAGetLastError()); }

// Winsock is started once for the process and left running.
void startSockets() {
    static std::once_flag once;
    // When the start throws, call_once leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("simulated generator: Winsock does not start");
    });
}

Socket openStreamSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

// Waits for one of `s`, ready to read, for `timeoutMs` (-1: for ever);
// the index of the first ready, -1 on time-out, -2 when the wait failed.
int waitForOne(std::initializer_list<Socket> s, int timeoutMs) {
    fd_set read;
    FD_ZERO(&read);
    for (Socket one : s) FD_SET(one, &read);
    // 1500 ms becomes 1 s and 500000 us. A negative timeout never uses this value, as select then
    // gets a null pointer and waits without limit.
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = ::select(0, &read, nullptr, nullptr, timeoutMs < 0 ? nullptr : &t);
    if (r < 0) return -2;
    int i = 0;
    for (Socket one : s) {
        if (FD_ISSET(one, &read)) return i;
        ++i;
    }
    return -1;
}
#else
constexpr Socket noSocket = -1;

std::string lastError() { return std::strerror(errno); }
void startSockets() {}
Socket openStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int waitForOne(std::initializer_list<Socket> s, int timeoutMs) {
    // Room for two: the callers pass the stop socket and at most one other.
    pollfd p[2];
    nfds_t n = 0;
    for (Socket one : s) p[n++] = {one, POLLIN, 0};
    int r;
    do r = ::poll(p, n, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -2;
    // Any event counts as ready, a hang-up or an error too, so a waiter wakes when its peer goes
    // away. The order of the list decides when both are ready.
    for (nfds_t i = 0; i < n; ++i)
        if (p[i].revents) return int(i);
    return -1;
}
#endif

}  // namespace

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

Socket listenOnLoopback(std::uint16_t &port, const std::string &face) {
    startSockets();
    const Socket fd = openStreamSocket();
#ifndef _WIN32
    // (Windows would let a second server take the port with it.)
    const int one = 1;
    // Lets a restarted server bind a port whose old connections still linger in TIME_WAIT.
    if (fd != noSocket) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in a = loopbackAddress(port);
    socklen_t length = sizeof a;
    if (fd == noSocket || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        // The error text is taken before the socket is closed, since closing may overwrite the
        // error code.
        const std::string why = lastError();
        if (fd != noSocket) closeSocket(fd);
        throw std::runtime_error("simulated generator: " + face + "cannot listen on 127.0.0.1 port " +
                                 std::to_string(port) + ": " + why);
    }
    // With port 0 the system picked a free one, and getsockname has put it in the address; on
    // failure the caller's port is left as it was.
    port = ntohs(a.sin_port);
    return fd;
}

void closeSocket(Socket s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

bool acceptClient(Socket s, Socket &client) {
#ifdef _WIN32
    client = ::accept(s, nullptr, nullptr);
#else
    client = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    return client != noSocket;
}

bool sendAll(Socket s, const std::string &text) {
#ifdef _WIN32
    return ::send(s, text.data(), int(text.size()), 0) >= 0;
#else
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the process.
    return ::send(s, text.data(), text.size(), MSG_NOSIGNAL) >= 0;
#endif
}

GeneratorEngine::GeneratorEngine(SimulatedBench &bench, double fullScaleDbm)
    : bench_(bench), fullScaleDbm_(fullScaleDbm) {
#ifdef _WIN32
    // The pair is made by connecting to a temporary listener on a free port. One thread can do
    // both ends, because the connection completes in the listen backlog before accept is called.
    std::uint16_t port = 0;
    const Socket listening = listenOnLoopback(port, "stop signal: ");
    sockaddr_in a = loopbackAddress(port);
    stopPipe_[1] = openStreamSocket();
    const bool paired = stopPipe_[1] != noSocket &&
                        ::connect(stopPipe_[1], reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                        acceptClient(listening, stopPipe_[0]);
    const std::string why = paired ? "" : lastError();
    closeSocket(listening);
    // The destructor does not run when a constructor throws, so the connecting end is closed here.
    if (!paired) {
        if (stopPipe_[1] != noSocket) closeSocket(stopPipe_[1]);
        throw std::runtime_error("simulated generator: no stop signal: " + why);
    }
#else
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("simulated generator: no pipe: ") + std::strerror(errno));
#endif
    // apply() expects the mutex held; this call puts the bench in the default state before the
    // first command.
    std::lock_guard lock(mutex_);
    apply();
}

GeneratorEngine::~GeneratorEngine() {
    closeSocket(stopPipe_[0]);
    closeSocket(stopPipe_[1]);
}

void GeneratorEngine::stop() {
    const char stop = 1;
    // A pipe with room for a byte takes it; every face's thread sees it and ends.
#ifdef _WIN32
    ::send(stopPipe_[1], &stop, 1, 0);
#else
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &stop, 1);
#endif
}

// Only a time-out (-1) counts as a full pause; the stop signal (0) and a failed wait (-2) both
// give false.
bool GeneratorEngine::pause(unsigned ms) const { return waitForOne({stopPipe_[0]}, int(ms)) == -1; }

// The stop end is listed first, so a stop wins over data that is ready at the same time.
bool GeneratorEngine::waitReadable(Socket s) const { return waitForOne({stopPipe_[0], s}, -1) == 1; }

// Puts the output where the state says, on the bench (mutex held).
void GeneratorEngine::apply() {
    bench_.setSignalFrequency(state_.frequencyHz);
    // With a level of -10 dBm, no level error and a full scale of 10 dBm this is -20 dB, an
    // amplitude of 0.1. The error shifts what the bench gets, while POW? still answers the level
    // that was set.
    const double dbfs = state_.levelDbm + faults_.levelErrorDb - fullScaleDbm_;
    bench_.setSignalLevel(state_.output ? std::pow(10.0, dbfs / 20.0) : 0.0);
}

std::optional<GeneratorEngine::Answer> GeneratorEngine::command(const std::string &line, bool &settled) {
    std::optional<std::string> answer;
    bool silent = false, isOpc = false, set = false;
    unsigned settle = 0;
    {
        // The faults are copied together with the answer, so a concurrent setFaults() cannot mix
        // old and new values within one command.
        std::lock_guard lock(mutex_);
        answer = handle(line, set);
        silent = faults_.silent;
        settle = faults_.settleMs;
        isOpc = parseScpi(line).header == "*OPC";
    }
    // Done before the silent check: a silent generator still carries out its settings, it just
    // gives no answers.
    if (set) settled = false;
    if (!answer || silent) return std::nullopt;
    // A setting is done once its output has settled.
    Answer a{*answer, isOpc && !settled ? settle : 0};
    // With 200 ms of settling, the first *OPC? after a setting is answered with a delay of 200 and
    // the next one with 0.
    if (isOpc) settled = true;
    return a;
}

void GeneratorEngine::setFaults(const SimulatedGeneratorFaults &faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // A changed level error reaches the bench at once, without waiting for a command.
    apply();
}

SimulatedGeneratorState GeneratorEngine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<std::string> GeneratorEngine::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// The answer to one line, or nothing for a setting (mutex held).
std::optional<std::string> GeneratorEngine::handle(const std::string &line, bool &justSet) {
    // Logged before parsing, so blank, refused and unknown lines are in the log as well.
    log_.push_back(line);
    const ScpiCommand c = parseScpi(line);
    if (c.header.empty()) return std::nullopt;
    auto queue = [&](const char *entry) { errors_.emplace_back(entry); };
    if (c.query) {
        if (c.header == "*IDN") return "omra,simulated signal generator,0,1.0";
        if (c.header == "*OPC") return "1";
        if (c.header == "SYST:ERR") {
            // Errors come out oldest first, and reading one removes it.
            if (errors_.empty()) return "0,\"No error\"";
            std::string e = errors_.front();
            errors_.pop_front();
            return e;
        }
        if (c.header == "FREQ") return number(state_.frequencyHz);
        if (c.header == "POW") return number(state_.levelDbm);
        // Only dBm is stored; the voltage is worked out from it for each query.
        if (c.header == "VOLT") return number(instruments::dbmToVpp(state_.levelDbm));
        if (c.header == "OUTP") return state_.output ? "1" : "0";
        // An unknown query gets no answer; the client learns of it by reading the error queue.
        queue("-113,\"Undefined header\"");
        return std::nullopt;
    }
    // Every line that is not a query counts as a setting from here on, even *CLS or one that is
    // refused, so the client's next *OPC? waits for settling.
    justSet = true;
    if (c.header == "*CLS") {
        errors_.clear();
        return std::nullopt;
    }
    // Resets the state alone: faults, log and queued errors stay. Like *CLS it comes before the
    // refusal check, so it cannot be refused.
    if (c.header == "*RST") {
        state_ = SimulatedGeneratorState{};
        apply();
        return std::nullopt;
    }
    // Compared with the normalised header, so an entry must be in short form, FREQ and not
    // FREQUENCY.
    for (const std::string &refused : faults_.refuse)
        if (refused == c.header) {
            queue("-222,\"Data out of range\"");
            return std::nullopt;
        }
    if (c.header == "OUTP") {
        std::string a;
        for (char ch : c.argument) a += char(std::toupper(static_cast<unsigned char>(ch)));
        if (a == "ON" || a == "1") state_.output = true;
        else if (a == "OFF" || a == "0") state_.output = false;
        else queue("-224,\"Illegal parameter value\"");
        apply();
        return std::nullopt;
    }
    const auto value = parseScpiValue(c.argument);
    if (c.header == "FREQ") {
        // The parser has already scaled the value, so 2.5 MHz arrives as 2500000 with the unit HZ.
        // A missing or unreadable number and a wrong unit are told apart from a value out of
        // range.
        if (!value || (value->unit != "" && value->unit != "HZ")) queue("-224,\"Illegal parameter value\"");
        else if (value->value <= 0 || value->value > 6e9) queue("-222,\"Data out of range\"");
        else state_.frequencyHz = value->value;
    } else if (c.header == "POW" || c.header == "VOLT") {
        std::optional<double> dbm;
        // POW and VOLT both take either unit; a bare number is dBm for POW and volts peak to peak
        // for VOLT. Zero or negative volts have no dBm value and end as an illegal parameter.
        if (value && (value->unit == "DBM" || (value->unit == "" && c.header == "POW"))) dbm = value->value;
        if (value && (value->unit == "VPP" || (value->unit == "" && c.header == "VOLT")) && value->value > 0)
            dbm = instruments::vppToDbm(value->value);
        if (!dbm) queue("-224,\"Illegal parameter value\"");
        else if (*dbm < -130 || *dbm > 25) queue("-222,\"Data out of range\"");
        else state_.levelDbm = *dbm;
    } else {
        queue("-113,\"Undefined header\"");
    }
    apply();
    return std::nullopt;
}


}  // namespace omra::sim

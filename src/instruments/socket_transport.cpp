// A raw SCPI socket (LXI instruments listen on TCP port 5025): commands and
// answers are lines ending in a newline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

namespace {

using Steady = std::chrono::steady_clock;

class SocketTransport : public Transport {
public:
    SocketTransport(std::string address, int fd, unsigned timeoutMs)
        : address_(std::move(address)), fd_(fd), timeoutMs_(timeoutMs) {}
    ~SocketTransport() override { ::close(fd_); }

    void send(const std::string &command) override {
        const std::string line = command + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(command, "sending failed: " + std::string(std::strerror(errno)));
            done += std::size_t(n);
        }
    }

    std::string receive(const std::string &command) override {
        const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string answer = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return withoutLineEnd(answer);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            pollfd p{fd_, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0)
                throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, command, "",
                                      address_ + ": no answer to '" + command + "' within " +
                                          std::to_string(timeoutMs_) + " ms");
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(command, "reading failed: " + std::string(std::strerror(errno)));
            if (n == 0) fail(command, "the instrument closed the connection");
            pending_.append(buffer, std::size_t(n));
        }
    }

    const std::string &address() const override { return address_; }

private:
    [[noreturn]] void fail(const std::string &command, const std::string &why) const {
        throw InstrumentError(OMRA_ERR_INSTRUMENT, command, "", address_ + ": '" + command + "': " + why);
    }

    std::string address_;
    int fd_;
    unsigned timeoutMs_;
    std::string pending_;
};

// Connects within the time-out; -1 with errno set (ETIMEDOUT on time-out).
int connectWithin(const addrinfo &a, unsigned timeoutMs) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, a.ai_addr, a.ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do r = ::poll(&p, 1, int(timeoutMs));
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        r = error ? -1 : 0;
        if (error) errno = error;
    }
    if (r < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    const int one = 1;
    // Short commands go out at once rather than waiting to be gathered.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

std::unique_ptr<Transport> openSocketTransport(const std::string &address, const std::string &host,
                                               unsigned port, const TransportOptions &options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": cannot resolve '" + host + "': " + ::gai_strerror(gai));
    int fd = -1, error = 0;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = connectWithin(*a, options.timeoutMs);
        if (fd < 0) error = errno;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (error == ETIMEDOUT)
            throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, "connect", "",
                                  address + ": no connection within " + std::to_string(options.timeoutMs) + " ms");
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": cannot connect to " + host + " port " + service + ": " +
                                  std::strerror(error));
    }
    return std::make_unique<SocketTransport>(address, fd, options.timeoutMs);
}

}  // namespace omra::instruments

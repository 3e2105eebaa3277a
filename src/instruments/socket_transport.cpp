// A raw SCPI socket (LXI instruments listen on TCP port 5025): commands and
// answers are lines ending in a newline. POSIX sockets, or Winsock 2 on
// Windows through the small section of what differs below.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

namespace {

using Steady = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;  // of what send takes
constexpr Socket noSocket = INVALID_SOCKET;
constexpr int sendFlags = 0;
constexpr int timedOut = WSAETIMEDOUT;

int socketError() { return ::WSAGetLastError(); }
// Never true here, so the retry loops shared with POSIX do not repeat on Windows.
bool interrupted(int) { return false; }
void closeSocket(Socket s) { ::closesocket(s); }

// Winsock's text for an error, without its line end.
std::string errorText(int error) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     DWORD(error), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    // The final full stop goes as well, so the text can stand inside a longer message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}
std::string resolveErrorText(int error) { return errorText(error); }

// Winsock is started once for the process and left running.
bool startSockets(int &error) {
    static int started = -1;
    static std::once_flag once;
    // The result is kept in a static, so later calls report the same success or failure without
    // starting Winsock again.
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    error = started;
    return started == 0;
}

void setNonBlocking(Socket s, bool on) {
    u_long mode = on ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &mode);
}
bool connectPending(int error) { return error == WSAEWOULDBLOCK; }

// Waits for `s` to be readable; 1 ready, 0 on time-out, -1 failed. select
// rather than WSAPoll, which misses a refused connection on older Windows.
int waitReadable(Socket s, int timeoutMs) {
    fd_set read;
    FD_ZERO(&read);
    FD_SET(s, &read);
    // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &read, nullptr, nullptr, &t);
}
// Waits for a connection under way to be made or refused; as waitReadable.
int waitConnected(Socket s, int timeoutMs) {
    fd_set write, failed;
    FD_ZERO(&write);
    FD_ZERO(&failed);
    FD_SET(s, &write);
    // Winsock reports a refused connection in the exception set, not the write set. Without this
    // set a refusal would look like a time-out.
    FD_SET(s, &failed);
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, nullptr, &write, &failed, &t);
}
Socket openSocket(const addrinfo &a) { return ::socket(a.ai_family, a.ai_socktype, a.ai_protocol); }
#else
using Socket = int;
using Length = std::size_t;
constexpr Socket noSocket = -1;
// Keeps a send to a closed connection from raising SIGPIPE, which would end the process by
// default; the failure comes back as an error code instead.
constexpr int sendFlags = MSG_NOSIGNAL;
constexpr int timedOut = ETIMEDOUT;

int socketError() { return errno; }
bool interrupted(int error) { return error == EINTR; }
void closeSocket(Socket s) { ::close(s); }
std::string errorText(int error) { return std::strerror(error); }
// Resolver codes are a set of their own and not errno values, so strerror would give the wrong
// text.
std::string resolveErrorText(int error) { return ::gai_strerror(error); }

bool startSockets(int &) { return true; }

void setNonBlocking(Socket s, bool on) {
    // The bit is cleared first and set again only if wanted, which leaves the other flags of the
    // socket alone.
    const int flags = ::fcntl(s, F_GETFL) & ~O_NONBLOCK;
    ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags);
}
bool connectPending(int error) { return error == EINPROGRESS; }

int waitReadable(Socket s, int timeoutMs) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs);
}
int waitConnected(Socket s, int timeoutMs) {
    pollfd p{s, POLLOUT, 0};
    return ::poll(&p, 1, timeoutMs);
}
// Close-on-exec keeps programs started by this process from inheriting the connection.
Socket openSocket(const addrinfo &a) { return ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol); }
#endif

// One connected socket, owned from construction and closed by the destructor. Commands go out as
// lines and answers come back as lines, with bytes received beyond a line kept for the next
// receive. Both directions throw an InstrumentError that names the address and the command.
class SocketTransport : public Transport {
public:
    SocketTransport(std::string address, Socket socket, unsigned timeoutMs)
        : address_(std::move(address)), socket_(socket), timeoutMs_(timeoutMs) {}
    ~SocketTransport() override { closeSocket(socket_); }

    void send(const std::string &command) override {
        const std::string line = command + "\n";
        std::size_t done = 0;
        // A send may take only part of the line. If 5 of 12 bytes go out, the next round starts at
        // byte 5 with 7 left.
        while (done < line.size()) {
            const auto n = ::send(socket_, line.data() + done, Length(line.size() - done), sendFlags);
            // The error code is read at once, before another call can replace it.
            const int error = n < 0 ? socketError() : 0;
            if (n < 0 && interrupted(error)) continue;
            if (n <= 0) fail(command, "sending failed: " + errorText(error));
            done += std::size_t(n);
        }
    }

    std::string receive(const std::string &command) override {
        // One deadline covers the whole answer, however many pieces it comes in. With 2000 ms
        // allowed and a first piece after 1500 ms, 500 ms remain for the rest.
        const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            // Buffered bytes are searched before waiting, since one read can bring two answers:
            // from "1\n0\n" this call returns "1" and the next returns "0" without touching the
            // socket.
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string answer = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return withoutLineEnd(answer);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            // A spent deadline counts as a time-out without calling poll, for which a negative
            // time would mean waiting forever.
            const int ready = left.count() > 0 ? waitReadable(socket_, int(left.count())) : 0;
            if (ready < 0 && interrupted(socketError())) continue;
            if (ready == 0)
                throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, command, "",
                                      address_ + ": no answer to '" + command + "' within " +
                                          std::to_string(timeoutMs_) + " ms");
            char buffer[4096];
            const auto n = ::recv(socket_, buffer, sizeof buffer, 0);
            const int error = n < 0 ? socketError() : 0;
            if (n < 0 && interrupted(error)) continue;
            if (n < 0) fail(command, "reading failed: " + errorText(error));
            // A read of 0 bytes means the other side has closed, so the rest of an unfinished line
            // can no longer arrive.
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
    Socket socket_;
    unsigned timeoutMs_;
    std::string pending_;
};

// Connects within the time-out; noSocket with `error` set (timedOut on
// time-out).
Socket connectWithin(const addrinfo &a, unsigned timeoutMs, int &error) {
    const Socket s = openSocket(a);
    if (s == noSocket) {
        error = socketError();
        return noSocket;
    }
    // A blocking connect would wait as long as the system likes; only in non-blocking mode can the
    // wait be bounded by timeoutMs.
    setNonBlocking(s, true);
    int r = ::connect(s, a.ai_addr, int(a.ai_addrlen));
    error = r < 0 ? socketError() : 0;
    if (r < 0 && connectPending(error)) {
        do r = waitConnected(s, int(timeoutMs));
        while (r < 0 && interrupted(socketError()));
        if (r == 0) {
            closeSocket(s);
            error = timedOut;
            return noSocket;
        }
        // Being ready means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the reason, which becomes `error`.
        int pending = 0;
        socklen_t length = sizeof pending;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&pending), &length);
        r = pending ? -1 : 0;
        error = pending;
    }
    // Reached by immediate and late failures alike. `error` was set before the close, which could
    // change the system's last error.
    if (r < 0) {
        closeSocket(s);
        return noSocket;
    }
    // Back to blocking mode, since send relies on it and has no wait of its own; receive waits for
    // readability before it reads.
    setNonBlocking(s, false);
    const int one = 1;
    // Short commands go out at once rather than waiting to be gathered.
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return s;
}

}  // namespace

std::unique_ptr<Transport> openSocketTransport(const std::string &address, const std::string &host,
                                               unsigned port, const TransportOptions &options) {
    int error = 0;
    if (!startSockets(error))
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": no sockets on this system: " + errorText(error));
    addrinfo hints{};
    // Takes IPv4 and IPv6 addresses alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": cannot resolve '" + host + "': " + resolveErrorText(gai));
    Socket s = noSocket;
    // Tries the addresses in the resolver's order until one connects. Each gets the full time-out,
    // so a host with several silent addresses can take a multiple of it.
    for (addrinfo *a = found; a && s == noSocket; a = a->ai_next) s = connectWithin(*a, options.timeoutMs, error);
    ::freeaddrinfo(found);
    if (s == noSocket) {
        // `error` comes from the last address tried, so that one decides between the time-out
        // status and the general one.
        if (error == timedOut)
            throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, "connect", "",
                                  address + ": no connection within " + std::to_string(options.timeoutMs) + " ms");
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": cannot connect to " + host + " port " + service + ": " +
                                  errorText(error));
    }
    return std::make_unique<SocketTransport>(address, s, options.timeoutMs);
}

}  // namespace omra::instruments

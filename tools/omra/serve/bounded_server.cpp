#include "bounded_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace omra::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Headers, the request line and chunk framing, beside the body.
constexpr std::size_t headerRoom = 64 * 1024;
constexpr std::chrono::milliseconds writeTimeout{5000};
// Waits are cut into slices so that a stopping server is noticed.
constexpr std::chrono::milliseconds waitSlice{50};
// After a cut-off request, what is still read (and dropped) so that the
// client sees the answer rather than a reset.
constexpr std::size_t lingerBytes = 4 << 20;
constexpr std::chrono::milliseconds lingerTime{1000};

// A worker per connection, made when none is free, up to a cap.
class ConnectionWorkers final : public httplib::TaskQueue {
public:
    explicit ConnectionWorkers(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        if (idle_ < jobs_.size() && threads_.size() < cap_) threads_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto &t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Connections accepted before the stop are still closed.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t cap_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

void addressOf(int sock, bool peer, std::string &ip, int &port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len)
                       : getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    if (r != 0) return;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// A connection's socket as the HTTP library reads and writes it, with the
// current request's deadline and byte budget.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int sock, const std::atomic<socket_t> &listening)
        : sock_(sock), listening_(listening) {}

    // True when the next request's first byte is here before the idle time ends.
    bool waitForRequest(std::chrono::milliseconds idle) {
        return at_ < end_ || wait(POLLIN, Clock::now() + idle) == Wait::ready;
    }

    void startRequest(Clock::time_point deadline, std::size_t budget) {
        deadline_ = deadline;
        budget_ = budget;
    }

    RequestCut cut() const { return cut_; }

    // Reads and drops what the client still sends, for a while.
    void linger() {
        const auto until = Clock::now() + lingerTime;
        std::size_t dropped = 0;
        char scratch[16384];
        while (dropped < lingerBytes && wait(POLLIN, until) == Wait::ready) {
            const ssize_t n = ::recv(sock_, scratch, sizeof scratch, 0);
            if (n <= 0) break;
            dropped += std::size_t(n);
        }
    }

    bool is_readable() const override {
        return at_ < end_ || wait(POLLIN, deadline_) == Wait::ready;
    }
    bool is_writable() const override {
        return wait(POLLOUT, Clock::now() + writeTimeout) == Wait::ready;
    }

    ssize_t read(char *ptr, size_t size) override {
        if (size == 0) return 0;
        if (budget_ == 0) {
            cut_ = RequestCut::tooLarge;
            return -1;
        }
        if (at_ == end_) {
            switch (wait(POLLIN, deadline_)) {
            case Wait::ready: break;
            case Wait::late: cut_ = RequestCut::tooSlow; return -1;
            case Wait::stopped: return -1;
            }
            // Acknowledged at once: a client that sends a request's head
            // and body apart (Nagle's rule on its side) waits for no
            // delayed acknowledgement before it sends the body.
            int yes = 1;
            ::setsockopt(sock_, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
            ssize_t n;
            do n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            at_ = 0;
            end_ = std::size_t(n);
        }
        const std::size_t n = std::min({size, end_ - at_, budget_});
        std::memcpy(ptr, buffer_ + at_, n);
        at_ += n;
        budget_ -= n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (wait(POLLOUT, Clock::now() + writeTimeout) != Wait::ready) return -1;
        ssize_t n;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        addressOf(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        addressOf(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    enum class Wait { ready, late, stopped };

    Wait wait(short events, Clock::time_point until) const {
        for (;;) {
            if (listening_ == INVALID_SOCKET) return Wait::stopped;
            const auto now = Clock::now();
            if (now >= until) return Wait::late;
            const auto slice = std::min<Clock::duration>(until - now, waitSlice);
            pollfd p{sock_, events, 0};
            const int r = ::poll(
                &p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            if (r > 0) return Wait::ready;  // an error or hang-up shows in the read
            if (r < 0 && errno != EINTR) return Wait::stopped;
        }
    }

    int sock_;
    const std::atomic<socket_t> &listening_;
    char buffer_[4096];
    std::size_t at_ = 0, end_ = 0;
    Clock::time_point deadline_ = Clock::now();
    std::size_t budget_ = 0;
    RequestCut cut_ = RequestCut::none;
};

thread_local const BoundedStream *current = nullptr;

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
    const std::size_t cap = limits_.maxConnections;
    new_task_queue = [cap] { return new ConnectionWorkers(cap); };
    set_payload_max_length(limits_.maxBodyBytes);
    set_tcp_nodelay(true);
    set_keep_alive_max_count(1000);
    // SO_REUSEADDR alone: a restart may take the port at once, but a second
    // server cannot listen beside a running one (SO_REUSEPORT would let it,
    // and requests would alternate between them).
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

RequestCut BoundedServer::currentRequestCut() {
    return current ? current->cut() : RequestCut::none;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    // Small answers go out at once instead of waiting for the client's
    // delayed acknowledgement.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    BoundedStream stream(sock, svr_sock_);
    current = &stream;
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.waitForRequest(limits_.idleTimeout)) break;
        stream.startRequest(Clock::now() + limits_.requestDeadline,
                            limits_.maxBodyBytes + headerRoom);
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || stream.cut() != RequestCut::none) break;
    }
    if (stream.cut() != RequestCut::none) {
        ::shutdown(sock, SHUT_WR);
        stream.linger();
    }
    current = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace omra::serve

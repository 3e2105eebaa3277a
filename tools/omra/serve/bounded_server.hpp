// The HTTP server with bounds on what one client may hold: each request's
// headers and body must arrive within a deadline and within a size budget,
// an idle keep-alive connection is dropped after a while, and connections
// get a worker each (up to a cap), so slow clients cannot starve the rest.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace omra::serve {

struct ConnectionLimits {
    // From a request's first byte to the end of its body.
    std::chrono::milliseconds requestDeadline{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{5000};
    // A request's body; its headers and framing get room of their own.
    std::size_t maxBodyBytes = std::size_t(1) << 20;
    // Connections served at once; later ones wait for a worker.
    std::size_t maxConnections = 256;
};

// Why the request being read on this thread was cut off, if it was.
enum class RequestCut { none, tooLarge, tooSlow };

class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(ConnectionLimits limits);

    // For the error handler, on the thread that read the request.
    static RequestCut currentRequestCut();

private:
    bool process_and_close_socket(socket_t sock) override;
    ConnectionLimits limits_;
};

}  // namespace omra::serve

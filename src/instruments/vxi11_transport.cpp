// VXI-11 instruments through liblxi, where the build has it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "omra/omra.h"
#include "transport.hpp"

#ifdef OMRA_WITH_LXI
#include <lxi.h>
#include <netdb.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
// After rpc.h, which it needs.
#include <rpc/pmap_prot.h>

#include <optional>
#endif

namespace omra::instruments {

#ifndef OMRA_WITH_LXI

bool vxi11Available() { return false; }

std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &,
                                              const std::string &, const TransportOptions &) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "",
                          address + ": this build has no VXI-11 (it was built without liblxi; on "
                                    "Debian install liblxi-dev and build again), use tcp:// instead");
}

#else

bool vxi11Available() { return true; }

namespace {

class Vxi11Transport : public Transport {
public:
    Vxi11Transport(std::string address, std::string name, int device, unsigned timeoutMs)
        : address_(std::move(address)), name_(std::move(name)), device_(device), timeoutMs_(timeoutMs) {}
    ~Vxi11Transport() override { lxi_disconnect(device_); }

    // liblxi says 0 bytes sent when the instrument answers the write with
    // an error, as it does on a link it refused.
    void send(const std::string &command) override {
        const std::string line = command + "\n";
        const int n = lxi_send(device_, line.data(), int(line.size()), int(timeoutMs_));
        if (n != int(line.size()))
            throw InstrumentError(OMRA_ERR_INSTRUMENT, command, "",
                                  address_ + ": '" + command + "': sending failed" +
                                      (n == 0 ? " (the instrument refused the write: is '" + name_ +
                                                    "' its name?)"
                                              : ""));
    }

    std::string receive(const std::string &command) override {
        char buffer[4096];
        // liblxi does not tell a time-out from another failure.
        const int n = lxi_receive(device_, buffer, int(sizeof buffer), int(timeoutMs_));
        if (n < 0)
            throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, command, "",
                                  address_ + ": no answer to '" + command + "' within " +
                                      std::to_string(timeoutMs_) + " ms (or the link failed)");
        return withoutLineEnd(std::string(buffer, std::size_t(n)));
    }

    const std::string &address() const override { return address_; }

private:
    std::string address_;
    std::string name_;
    int device_;
    unsigned timeoutMs_;
};

constexpr rpcprog_t vxi11CoreProgram = 0x0607AF;
constexpr rpcvers_t vxi11CoreVersion = 1;

// The port the host's portmapper gives the VXI-11 core channel, 0 when it
// has none; nothing when it does not answer within the time-out.
std::optional<unsigned> coreChannelPort(const std::string &host, unsigned timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), "111", &hints, &found) != 0) return std::nullopt;
    sockaddr_in portmapper = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    ::freeaddrinfo(found);
    int socket = RPC_ANYSOCK;
    CLIENT *client = clnttcp_create(&portmapper, PMAPPROG, PMAPVERS, &socket, 0, 0);
    if (!client) return std::nullopt;
    pmap query{vxi11CoreProgram, vxi11CoreVersion, IPPROTO_TCP, 0};
    u_short port = 0;
    timeval within{long(timeoutMs / 1000), long(timeoutMs % 1000) * 1000};
    const auto routine = [](auto f) { return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f)); };
    const clnt_stat status = clnt_call(client, PMAPPROC_GETPORT, routine(xdr_pmap), reinterpret_cast<char *>(&query),
                                       routine(xdr_u_short), reinterpret_cast<char *>(&port), within);
    clnt_destroy(client);
    if (status != RPC_SUCCESS) return std::nullopt;
    return port;
}

}  // namespace

// Every VXI-11 link starts at the instrument's portmapper (TCP port 111): it
// is reached first, within the time-out, and asked for the core channel,
// which settles an absent host or one without VXI-11 with a clear message
// before liblxi is called. Debian's liblxi 1.18 counts lxi_connect's
// time-out in whole seconds, dropping the rest (under 1000 ms it gives up at
// once), so it is given the time-out rounded up to seconds; and as it was
// seen to hang in lxi_connect once a connection had failed in the process,
// lxi_connect runs on a thread of its own that is given up (and left
// behind) past the time-out.
std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &host,
                                              const std::string &name, const TransportOptions &options) {
    try {
        openSocketTransport(address, host, 111, options);
    } catch (const InstrumentError &e) {
        throw InstrumentError(e.status(), "connect", "",
                              address + ": no VXI-11 instrument answers (" + e.what() + ")");
    }
    const auto core = coreChannelPort(host, options.timeoutMs);
    if (!core)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": no VXI-11 instrument answers (the portmapper of " + host +
                                  " does not answer its queries)");
    if (*core == 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": no VXI-11 instrument answers (the portmapper of " + host +
                                  " has no VXI-11 core channel registered to connect to)");
    static const int initialised = lxi_init();
    (void)initialised;
    struct Attempt {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int device = -1;
    };
    auto attempt = std::make_shared<Attempt>();
    const int timeout = int((options.timeoutMs + 999) / 1000 * 1000);
    std::thread([attempt, host, name, timeout] {
        const int device = lxi_connect(host.c_str(), 0, name.c_str(), timeout, VXI11);
        std::lock_guard lock(attempt->mutex);
        attempt->device = device;
        attempt->finished = true;
        attempt->done.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->done.wait_for(lock, std::chrono::milliseconds(timeout + 1000),
                                [&] { return attempt->finished; }))
        throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, "connect", "",
                              address + ": no VXI-11 link to " + host + " (" + name + ") within " +
                                  std::to_string(options.timeoutMs) + " ms");
    if (attempt->device < 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": no VXI-11 link to " + host + " (" + name + ")");
    return std::make_unique<Vxi11Transport>(address, name, attempt->device, options.timeoutMs);
}

#endif

}  // namespace omra::instruments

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
    Vxi11Transport(std::string address, int device, unsigned timeoutMs)
        : address_(std::move(address)), device_(device), timeoutMs_(timeoutMs) {}
    ~Vxi11Transport() override { lxi_disconnect(device_); }

    void send(const std::string &command) override {
        const std::string line = command + "\n";
        if (lxi_send(device_, line.data(), int(line.size()), int(timeoutMs_)) < 0)
            throw InstrumentError(OMRA_ERR_INSTRUMENT, command, "",
                                  address_ + ": '" + command + "': sending failed");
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
    int device_;
    unsigned timeoutMs_;
};

}  // namespace

// Debian's liblxi 1.18 can hang for good in lxi_connect once a connection
// has failed in the process. So the instrument's portmapper (TCP port 111,
// where every VXI-11 link starts) is reached first, which settles an absent
// host or one without VXI-11 at once; and lxi_connect itself runs on a thread
// of its own that is given up (and left behind) past the time-out.
std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &host,
                                              const std::string &name, const TransportOptions &options) {
    try {
        openSocketTransport(address, host, 111, options);
    } catch (const InstrumentError &e) {
        throw InstrumentError(e.status(), "connect", "",
                              address + ": no VXI-11 instrument answers (" + e.what() + ")");
    }
    static const int initialised = lxi_init();
    (void)initialised;
    struct Attempt {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int device = -1;
    };
    auto attempt = std::make_shared<Attempt>();
    const int timeout = int(options.timeoutMs);
    std::thread([attempt, host, name, timeout] {
        const int device = lxi_connect(host.c_str(), 0, name.c_str(), timeout, VXI11);
        std::lock_guard lock(attempt->mutex);
        attempt->device = device;
        attempt->finished = true;
        attempt->done.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->done.wait_for(lock, std::chrono::milliseconds(options.timeoutMs + 1000),
                                [&] { return attempt->finished; }))
        throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, "connect", "",
                              address + ": no VXI-11 link to " + host + " (" + name + ") within " +
                                  std::to_string(options.timeoutMs) + " ms");
    if (attempt->device < 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": no VXI-11 link to " + host + " (" + name + ")");
    return std::make_unique<Vxi11Transport>(address, attempt->device, options.timeoutMs);
}

#endif

}  // namespace omra::instruments

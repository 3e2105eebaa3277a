// The Linux kernel's USBTMC device files (/dev/usbtmcN): a write is one
// command message, the read after a query is its answer. The driver's own
// time-out is set to ours.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

#if defined(__linux__) && __has_include(<linux/usb/tmc.h>)
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#define OMRA_HAVE_USBTMC_IOCTL 1
#endif

namespace omra::instruments {

namespace {

// Exchanges text with an instrument over one open descriptor, a single write for a command and a
// single read for an answer. openUsbtmcTransport opens the file and hands the descriptor to the
// object, which closes it when destroyed. A query is send followed by receive, where the command
// given to receive serves only the error text. System errors go through failed, which gives a
// time-out its own status and leaves the rest to fail.
class UsbtmcTransport : public Transport {
public:
    UsbtmcTransport(std::string address, int fd, unsigned timeoutMs)
        : address_(std::move(address)), fd_(fd), timeoutMs_(timeoutMs) {}
    ~UsbtmcTransport() override { ::close(fd_); }

    void send(const std::string &command) override {
        const std::string line = command + "\n";
        ssize_t n;
        // EINTR means a signal came before any data was moved, so the same call is made again and
        // not reported as a failure.
        do n = ::write(fd_, line.data(), line.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) failed(command, errno);
        // The remainder is not sent with a second write, because that would start a message of its
        // own.
        if (std::size_t(n) != line.size()) fail(command, "the device took only part of the command");
    }

    std::string receive(const std::string &command) override {
        char buffer[4096];
        ssize_t n;
        do n = ::read(fd_, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n < 0) failed(command, errno);
        // The length is n, so the buffer needs no terminating zero and zero bytes in the answer
        // are kept. A read of 0 bytes gives an empty string.
        return withoutLineEnd(std::string(buffer, std::size_t(n)));
    }

    const std::string &address() const override { return address_; }

private:
    // Takes errno as an argument, read at the call, before building the message can change it.
    [[noreturn]] void failed(const std::string &command, int error) const {
        if (error == ETIMEDOUT)
            throw InstrumentError(OMRA_ERR_INSTRUMENT_TIMEOUT, command, "",
                                  address_ + ": no answer to '" + command + "' within " +
                                      std::to_string(timeoutMs_) + " ms");
        fail(command, std::strerror(error));
    }
    [[noreturn]] void fail(const std::string &command, const std::string &why) const {
        throw InstrumentError(OMRA_ERR_INSTRUMENT, command, "", address_ + ": '" + command + "': " + why);
    }

    std::string address_;
    int fd_;
    unsigned timeoutMs_;
};

}  // namespace

std::unique_ptr<Transport> openUsbtmcTransport(const std::string &address, const std::string &path,
                                               const TransportOptions &options) {
    // Commands and answers share the descriptor, hence O_RDWR. O_CLOEXEC keeps it out of programs
    // this process may execute.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw InstrumentError(OMRA_ERR_INSTRUMENT, "connect", "",
                              address + ": cannot open " + path + ": " + std::strerror(errno));
#ifdef OMRA_HAVE_USBTMC_IOCTL
    // The ioctl wants the address of a value in milliseconds, so the option is copied to a local.
    unsigned timeout = options.timeoutMs;
    ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeout);  // older drivers keep their 5 s
#endif
    return std::make_unique<UsbtmcTransport>(address, fd, options.timeoutMs);
}

}  // namespace omra::instruments

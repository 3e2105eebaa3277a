// The transport over libftdi1 (opening, the chip's requests, the EEPROM) and
// libusb-1.0 (the listing, raw bulk transfers with their status bytes, reads
// in flight).
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>

#include "usb/ftdi/eeprom_image.hpp"
#include "usb/ftdi/ftdi_transport.hpp"

namespace omra::usb::ftdi {

namespace {

// Finds FTDI chips on the USB bus and moves bytes to and from one of their interfaces. The
// transport lists chips with its own libusb context; opening one finds it again by port path in a
// fresh libftdi context, which the resulting channel then owns until it closes. A channel sends
// chip requests through libftdi but runs bulk transfers directly on libftdi's device handle.
// Queued reads wait in a first-in, first-out queue, and their completions are noticed while a
// caller waits and runs the USB events. Failures come back as a Result, with the wording kept for
// lastError().
constexpr unsigned controlTimeoutMs = 5000;
// How long cancelled or finishing transfers get to end, beyond their own
// time-out.
constexpr unsigned graceMs = 2000;

// Codes without a case of their own, such as a stalled pipe, an overflow or a lack of memory, all
// become ioError, so the libusb name survives only in the message that fail() stores.
Result resultOfLibusb(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return Result::ok;
    case LIBUSB_ERROR_ACCESS: return Result::accessDenied;
    case LIBUSB_ERROR_BUSY: return Result::busy;
    case LIBUSB_ERROR_NO_DEVICE: return Result::disconnected;
    case LIBUSB_ERROR_NOT_FOUND: return Result::notFound;
    case LIBUSB_ERROR_TIMEOUT: return Result::timeout;
    case LIBUSB_ERROR_INVALID_PARAM: return Result::invalidArgument;
    default: return Result::ioError;
    }
}

std::string libusbMessage(const char *what, int code) {
    return libraryMessage(what, libusb_error_name(code), code);
}

// USB allows at most seven port numbers on a path, hence the array size. A root hub has no port
// numbers and gives 0, an error gives a negative count; both return false and leave path
// untouched.
bool pathOf(libusb_device *dev, PortPath &path) {
    std::uint8_t ports[7];
    const int n = libusb_get_port_numbers(dev, ports, 7);
    if (n <= 0) return false;
    path.bus = libusb_get_bus_number(dev);
    path.ports.assign(ports, ports + n);
    return true;
}

std::string stringDescriptor(libusb_device_handle *h, std::uint8_t index) {
    // Index 0 is how a USB descriptor says that it has no such string, so no request is sent for
    // it.
    if (index == 0) return {};
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
    // A failed request gives an empty string, just like a missing one. The length comes from n, so
    // the text needs no terminating zero.
    return n > 0 ? std::string(reinterpret_cast<char *>(text), std::size_t(n)) : std::string();
}

class LibftdiChannel final : public Channel {
public:
    // Takes over a context whose device is already open; close() frees it. The packet size decides
    // which read capacities goodCapacity() accepts, and 64 stands in when libftdi reports 0, which
    // would otherwise be a division by zero there.
    explicit LibftdiChannel(ftdi_context *ftdi) : ftdi_(ftdi) {
        packetSize_ = ftdi_->max_packet_size ? ftdi_->max_packet_size : 64;
    }
    // After an explicit close() the second call finds ftdi_ null and does nothing. A failure met
    // here is lost, so a caller who wants the result must call close() first.
    ~LibftdiChannel() override { close(); }

    Result close() override {
        if (!ftdi_) return Result::ok;
        // Queued transfers use the device handle and the libusb context, so they must end before
        // both are torn down below.
        Result r = cancelReads();
        // Releasing an unplugged chip's interface fails, and is no failure:
        // only a chip still on the bus reports one.
        int config = 0;
        // Has to be asked before ftdi_usb_close(), which gives up the handle the question needs.
        const bool present = ftdi_->usb_dev && libusb_get_configuration(ftdi_->usb_dev, &config) !=
                                                   LIBUSB_ERROR_NO_DEVICE;
        const int rc = ftdi_usb_close(ftdi_);
        // An earlier failure from cancelReads() keeps its result and its message; a close error is
        // reported only when there was none.
        if (rc < 0 && present && r == Result::ok) {
            lastError_ = libraryMessage("close", ftdi_get_error_string(ftdi_), rc);
            r = Result::ioError;
        }
        // The context goes even when closing failed. The null pointer then marks the channel
        // closed for the other methods.
        ftdi_free(ftdi_);
        ftdi_ = nullptr;
        return r;
    }

    Result reset() override {
        if (!ftdi_) return closed();
        return libftdiCall("reset", ftdi_usb_reset(ftdi_));
    }

    Result setBitMode(std::uint8_t pinDirections, BitMode mode) override {
        if (!ftdi_) return closed();
        return libftdiCall("set bit mode",
                           ftdi_set_bitmode(ftdi_, pinDirections, std::uint8_t(mode)));
    }

    Result setLatencyTimer(std::uint8_t ms) override {
        if (!ftdi_) return closed();
        if (ms == 0) return invalid("latency timer of 0 ms");
        return libftdiCall("set latency timer", ftdi_set_latency_timer(ftdi_, ms));
    }

    Result purge(bool fromChip, bool toChip) override {
        if (!ftdi_) return closed();
        if (!fromChip && !toChip) return invalid("purge of neither direction");
        // The caller has to reap or cancel the queued reads first; the purge does not do it for
        // them.
        if (!inFlight_.empty()) return invalid("purge with reads in flight");
        if (fromChip) {
            Result r = libftdiCall("purge chip-to-host buffer", ftdi_tciflush(ftdi_));
            // When the first direction fails, the second is not attempted.
            if (r != Result::ok) return r;
        }
        if (toChip) return libftdiCall("purge host-to-chip buffer", ftdi_tcoflush(ftdi_));
        return Result::ok;
    }

    Result setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override {
        if (!ftdi_) return closed();
        // Zero is refused because libusb takes a time-out of 0 as waiting without limit, which
        // would also defeat the bounded waits in reapRead().
        if (readMs == 0 || writeMs == 0 || readMs > 60000 || writeMs > 60000)
            return invalid("time-out outside 1..60000 ms");
        // Applies to later transfers; a read already queued keeps the time-out it was submitted
        // with.
        readTimeoutMs_ = readMs;
        writeTimeoutMs_ = writeMs;
        return Result::ok;
    }

    Result write(const std::uint8_t *bytes, std::size_t count, std::size_t *written) override {
        *written = 0;
        if (!ftdi_) return closed();
        // libusb takes the length as an int, so a larger count would not survive the cast below.
        if (count == 0 || count > 0x7FFFFFFF) return invalid("write of no bytes");
        int done = 0;
        // libftdi names the endpoints from the chip's side: in_ep carries data into the chip and
        // is the one to write to, while out_ep, used by the reads, brings data to the host.
        const int rc = libusb_bulk_transfer(ftdi_->usb_dev, std::uint8_t(ftdi_->in_ep),
                                            const_cast<std::uint8_t *>(bytes), int(count),
                                            &done, writeTimeoutMs_);
        *written = std::size_t(std::max(done, 0));
        // A transfer may end without an error and still be short; that counts as an I/O failure,
        // with *written telling how far it got.
        if (rc == 0 && *written != count) return fail("bulk write", LIBUSB_ERROR_IO);
        return rc == 0 ? Result::ok : fail("bulk write", rc);
    }

    std::size_t packetSize() const override { return packetSize_; }

    Result read(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        *received = 0;
        if (!ftdi_) return closed();
        // A direct read would compete with the queued ones for the same endpoint, and the order of
        // the bytes would be lost.
        if (!inFlight_.empty()) return invalid("read with reads in flight");
        if (!goodCapacity(capacity)) return invalid("read capacity not a multiple of the packet");
        int done = 0;
        // The bytes arrive as the chip sent them, with the status bytes still at the head of each
        // packet. On a time-out *received can be above 0, so the caller must look at it even when
        // the result is not ok.
        const int rc = libusb_bulk_transfer(ftdi_->usb_dev, std::uint8_t(ftdi_->out_ep), buffer,
                                            int(capacity), &done, readTimeoutMs_);
        *received = std::size_t(std::max(done, 0));
        return rc == 0 ? Result::ok : fail("bulk read", rc);
    }

    // Queues one read and returns at once; reapRead() later hands out the results in the order of
    // submission. The buffer and the transfer live in a Pending on the heap, because libusb keeps
    // pointers to both until the transfer ends.
    Result submitRead(std::size_t capacity) override {
        if (!ftdi_) return closed();
        if (!goodCapacity(capacity)) return invalid("read capacity not a multiple of the packet");
        auto pending = std::make_unique<Pending>();
        pending->buffer.resize(capacity);
        pending->transfer = libusb_alloc_transfer(0);
        if (!pending->transfer) return fail("allocating a transfer", LIBUSB_ERROR_NO_MEM);
        // Remembered per read, so that a later setTimeouts() does not shorten or stretch the wait
        // in reapRead().
        pending->timeoutMs = readTimeoutMs_;
        libusb_fill_bulk_transfer(pending->transfer, ftdi_->usb_dev, std::uint8_t(ftdi_->out_ep),
                                  pending->buffer.data(), int(capacity), &LibftdiChannel::onDone,
                                  pending.get(), readTimeoutMs_);
        const int rc = libusb_submit_transfer(pending->transfer);
        // libusb did not take the transfer, so pending may free it on return and nothing is
        // queued.
        if (rc != 0) return fail("submitting a read", rc);
        pending->submitted = true;
        inFlight_.push_back(std::move(pending));
        return Result::ok;
    }

    // Waits for the oldest queued read, copies its bytes out and removes it from the queue,
    // whether it succeeded or not. The early error returns leave it queued, so a call refused for
    // too small a buffer can be repeated with a larger one.
    Result reapRead(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        *received = 0;
        if (!ftdi_) return closed();
        if (inFlight_.empty()) return invalid("no read in flight");
        Pending &p = *inFlight_.front();
        if (capacity < p.buffer.size()) return invalid("reap buffer smaller than the read");
        // The transfer's own time-out should end it first; with the default of 5000 ms this wait
        // gives up after 7000 ms.
        if (!waitFor(p, p.timeoutMs + graceMs)) {
            // The transfer should have timed out long ago: take it back.
            libusb_cancel_transfer(p.transfer);
            // Cancelling only asks for the end: the completion still has to be delivered by
            // running events. Whether it came is read from p.done, since the transfer may also
            // have finished normally in the meantime.
            waitFor(p, graceMs);
            if (!p.done) {
                lastError_ = "a read did not end after cancelling it";
                return Result::ioError;  // stays queued: freeing it in flight is unsafe
            }
        }
        const int length = std::max(p.transfer->actual_length, 0);
        // Copied before the status is looked at, so bytes that came in ahead of a time-out or an
        // error still reach the caller. The capacity check above guarantees they fit.
        std::memcpy(buffer, p.buffer.data(), std::size_t(length));
        *received = std::size_t(length);
        Result r = Result::ok;
        switch (p.transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED: break;
        case LIBUSB_TRANSFER_TIMED_OUT: r = fail("read in flight", LIBUSB_ERROR_TIMEOUT); break;
        case LIBUSB_TRANSFER_NO_DEVICE: r = fail("read in flight", LIBUSB_ERROR_NO_DEVICE); break;
        case LIBUSB_TRANSFER_OVERFLOW: r = fail("read in flight", LIBUSB_ERROR_OVERFLOW); break;
        case LIBUSB_TRANSFER_STALL: r = fail("read in flight", LIBUSB_ERROR_PIPE); break;
        // Includes a cancelled transfer, which therefore shows up as ioError.
        default: r = fail("read in flight", LIBUSB_ERROR_IO); break;
        }
        inFlight_.pop_front();
        return r;
    }

    std::size_t readsInFlight() const override { return inFlight_.size(); }

    // Ends all the queued reads and drops their data. The queue is empty afterwards even when the
    // result is ioError.
    Result cancelReads() override {
        // All are cancelled before the first wait, so they wind down together instead of one after
        // another.
        for (auto &p : inFlight_)
            if (!p->done) libusb_cancel_transfer(p->transfer);
        bool stuck = false;
        while (!inFlight_.empty()) {
            Pending &p = *inFlight_.front();
            // Also false when event handling itself fails before the read has ended, not just when
            // the grace time runs out.
            if (!waitFor(p, graceMs)) {
                stuck = true;
                // Freeing a transfer the USB stack still holds is unsafe:
                // it is left to leak rather than corrupt memory.
                inFlight_.front()->transfer = nullptr;
                (void)inFlight_.front().release();
            }
            inFlight_.pop_front();
        }
        if (stuck) {
            lastError_ = "a cancelled read did not end";
            return Result::ioError;
        }
        return Result::ok;
    }

    // Supplies the word reader and leaves the assembly of the image to readEepromImage(). The
    // image is cleared first, so a closed channel yields an empty one.
    Result readEeprom(std::vector<std::uint8_t> &image) override {
        image.clear();
        if (!ftdi_) return closed();
        return readEepromImage(
            [this](int address, std::uint16_t *word) {
                // Starts at 0 so that *word has a defined value even when the chip could not be
                // read.
                unsigned short v = 0;
                Result r = libftdiCall("EEPROM read", ftdi_read_eeprom_location(ftdi_, address, &v));
                *word = v;
                return r;
            },
            image);
    }

    // Successful calls do not clear the text, so it is meaningful only right after a failure.
    std::string lastError() const override { return lastError_; }

private:
    // One queued read. Its address is the transfer's user_data, so it must not move while the
    // transfer is in flight; the queue therefore holds pointers.
    struct Pending {
        libusb_transfer *transfer = nullptr;
        std::vector<std::uint8_t> buffer;
        unsigned timeoutMs = 0;
        bool submitted = false;
        // An int rather than a bool because libusb's event loop takes a pointer to an int as its
        // completion flag.
        int done = 0;
        // Allowed only once the transfer has ended or was not submitted; cancelReads() sets
        // transfer to null and releases the object when neither holds.
        ~Pending() {
            if (transfer) libusb_free_transfer(transfer);
        }
    };

    // Called by libusb while events are handled. It only raises the flag: the waiting code still
    // needs the transfer's status, length and buffer, so nothing is freed here.
    static void LIBUSB_CALL onDone(libusb_transfer *transfer) {
        static_cast<Pending *>(transfer->user_data)->done = 1;
    }

    // Runs the USB events until p ends or ms pass; true when it ended.
    bool waitFor(Pending &p, unsigned ms) {
        // A steady clock keeps the limit right when the system time is changed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!p.done) {
            if (std::chrono::steady_clock::now() >= until) return false;
            // Waits in slices of 50 ms, so the deadline is overrun by about one slice at most.
            timeval tv{0, 50000};
            // Passing the flag lets libusb return as soon as this read completes, and avoids
            // sleeping when it completed just before the call.
            const int rc = libusb_handle_events_timeout_completed(ftdi_->usb_ctx, &tv, &p.done);
            // An interruption by a signal or an empty slice is no failure; the loop goes round
            // again until the deadline.
            if (rc != 0 && rc != LIBUSB_ERROR_INTERRUPTED && rc != LIBUSB_ERROR_TIMEOUT) {
                lastError_ = libusbMessage("handling USB events", rc);
                return p.done != 0;
            }
        }
        return true;
    }

    bool goodCapacity(std::size_t capacity) const {
        // Whole packets only: the chip may fill a packet to its full size, and a buffer ending
        // inside one makes the transfer overflow. With 64-byte packets 512 passes and 500 does
        // not.
        return capacity > 0 && capacity % packetSize_ == 0 && capacity <= 0x7FFFFFFF;
    }

    Result fail(const char *what, int code) {
        lastError_ = libusbMessage(what, code);
        return resultOfLibusb(code);
    }

    Result invalid(const char *what) {
        lastError_ = what;
        return Result::invalidArgument;
    }

    Result closed() { return invalid("channel closed"); }

    // libftdi's own codes say little about the cause: an unplugged chip is
    // told apart by asking the device for its configuration.
    Result libftdiCall(const char *what, int rc) {
        // libftdi reports errors as negative numbers; zero and above count as success.
        if (rc >= 0) return Result::ok;
        // The text is taken before the device is asked for its configuration, so it still
        // describes the failed call.
        lastError_ = libraryMessage(what, ftdi_get_error_string(ftdi_), rc);
        int config = 0;
        if (ftdi_->usb_dev &&
            libusb_get_configuration(ftdi_->usb_dev, &config) == LIBUSB_ERROR_NO_DEVICE)
            return Result::disconnected;
        return Result::ioError;
    }

    // Owned; null once the channel is closed.
    ftdi_context *ftdi_;
    std::size_t packetSize_ = 64;
    unsigned readTimeoutMs_ = 5000;
    unsigned writeTimeoutMs_ = 5000;
    // Oldest read first, the order in which reapRead() serves them.
    std::deque<std::unique_ptr<Pending>> inFlight_;
    std::string lastError_;
};

class LibftdiTransport final : public Transport {
public:
    // A constructor has no result to return, so a failed start is remembered and reported by each
    // listDevices() call. open() does not need this context and can still be tried.
    LibftdiTransport() {
        const int rc = libusb_init(&ctx_);
        if (rc != 0) {
            ctx_ = nullptr;
            initError_ = libusbMessage("starting libusb", rc);
        }
    }
    ~LibftdiTransport() override {
        if (ctx_) libusb_exit(ctx_);
    }

    // Lists the chips with FTDI's vendor id, including those that cannot be opened: they carry the
    // reason in access and error and lack the strings, so one chip without permission does not
    // spoil the listing.
    Result listDevices(std::vector<DeviceInfo> &devices) override {
        devices.clear();
        if (!ctx_) {
            lastError_ = initError_;
            return Result::ioError;
        }
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0) {
            lastError_ = libusbMessage("listing USB devices", int(n));
            return resultOfLibusb(int(n));
        }
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device *dev = list[i];
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(dev, &desc) != 0 || desc.idVendor != ftdiVendorId)
                continue;
            DeviceInfo d;
            d.vendorId = desc.idVendor;
            d.productId = desc.idProduct;
            d.release = desc.bcdDevice;
            d.address = libusb_get_device_address(dev);
            if (!pathOf(dev, d.path)) {
                // The listing goes on and still returns ok; this text is the only trace of the
                // chip left out.
                lastError_ = "a device without a port path was left out";
                continue;
            }
            libusb_config_descriptor *config = nullptr;
            // A device that is not configured has no active configuration, so its first one is
            // described instead. If both fail, the interface count and packet size keep their
            // defaults.
            if (libusb_get_active_config_descriptor(dev, &config) == 0 ||
                libusb_get_config_descriptor(dev, 0, &config) == 0) {
                d.interfaceCount = config->bNumInterfaces;
                if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
                    const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
                    for (int e = 0; e < alt.bNumEndpoints; ++e)
                        if ((alt.endpoint[e].bEndpointAddress & LIBUSB_ENDPOINT_IN) &&
                            (alt.endpoint[e].bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK)
                            d.packetSize = alt.endpoint[e].wMaxPacketSize;
                }
                libusb_free_config_descriptor(config);
            }
            libusb_device_handle *h = nullptr;
            // The strings can be read only through an open handle, which is closed again at once
            // so that the listing holds no chip.
            const int rc = libusb_open(dev, &h);
            if (rc == 0) {
                d.manufacturer = stringDescriptor(h, desc.iManufacturer);
                d.product = stringDescriptor(h, desc.iProduct);
                d.serial = stringDescriptor(h, desc.iSerialNumber);
                libusb_close(h);
            } else {
                d.access = rc == LIBUSB_ERROR_ACCESS ? Access::denied : Access::failed;
                d.error = libusbMessage("opening the device", rc);
            }
            devices.push_back(std::move(d));
        }
        // The 1 also drops the list's reference on each device; by now everything needed has been
        // copied into devices.
        libusb_free_device_list(list, 1);
        // Bus first, then the ports from the root down, so the order does not depend on how libusb
        // enumerates: port 2 of a bus comes before 2.1, and that before 10.
        std::sort(devices.begin(), devices.end(), [](const DeviceInfo &a, const DeviceInfo &b) {
            return std::tie(a.path.bus, a.path.ports) < std::tie(b.path.bus, b.path.ports);
        });
        return Result::ok;
    }

    Result open(const PortPath &path, Interface which,
                std::unique_ptr<Channel> &channel) override {
        // Leaves the caller with an empty pointer on every failure below. A channel it still owned
        // is closed here, before the chip is opened again.
        channel.reset();
        ftdi_context *ftdi = ftdi_new();
        if (!ftdi) {
            lastError_ = "libftdi: no memory for a context";
            return Result::ioError;
        }
        // Each channel has its own libftdi context and so its own libusb
        // context, whose events its reads in flight are run on.
        auto give = [&](Result r, std::string message) {
            // The failure path from here on: the context belongs to no channel yet and has to be
            // freed by hand.
            lastError_ = std::move(message);
            ftdi_free(ftdi);
            return r;
        };
        // libftdi needs the interface chosen before the device is opened, since opening claims it
        // and selects its endpoints.
        if (ftdi_set_interface(ftdi, which == Interface::a ? INTERFACE_A : INTERFACE_B) < 0)
            return give(Result::invalidArgument, "libftdi: no such interface");
        libusb_device **list = nullptr;
        // Listed anew in the channel's own context, because a libusb device belongs to the context
        // that listed it.
        const ssize_t n = libusb_get_device_list(ftdi->usb_ctx, &list);
        if (n < 0) return give(resultOfLibusb(int(n)), libusbMessage("listing USB devices", int(n)));
        libusb_device *found = nullptr;
        for (ssize_t i = 0; i < n && !found; ++i) {
            PortPath p;
            libusb_device_descriptor desc{};
            // The path alone is not enough: another maker's device may now be plugged into that
            // port.
            if (pathOf(list[i], p) && p == path && libusb_get_device_descriptor(list[i], &desc) == 0 &&
                desc.idVendor == ftdiVendorId)
                found = list[i];
        }
        if (!found) {
            libusb_free_device_list(list, 1);
            return give(Result::notFound, "no FTDI device at that port path");
        }
        // libftdi reports why an open failed only in its own codes: open
        // through libusb first to learn the cause of a failure.
        libusb_device_handle *probe = nullptr;
        const int rc = libusb_open(found, &probe);
        if (rc != 0) {
            libusb_free_device_list(list, 1);
            return give(resultOfLibusb(rc), libusbMessage("opening the device", rc));
        }
        // Closed before libftdi opens the device with a handle of its own.
        libusb_close(probe);
        const int frc = ftdi_usb_open_dev(ftdi, found);
        // The list's reference keeps found alive, so it is released only after the open; an open
        // handle holds its own reference.
        libusb_free_device_list(list, 1);
        if (frc < 0) {
            // Built before give() frees the context that the error text is asked from.
            std::string message = libraryMessage("libftdi", ftdi_get_error_string(ftdi), frc);
            // -5: the interface could not be claimed; -6, -10, -11 setup failures.
            return give(frc == -5 ? Result::busy : Result::ioError, message);
        }
        // From here the channel owns the context and frees it in close().
        channel = std::make_unique<LibftdiChannel>(ftdi);
        return Result::ok;
    }

    std::string lastError() const override { return lastError_; }

private:
    libusb_context *ctx_ = nullptr;
    std::string initError_;
    std::string lastError_;
};

}  // namespace

// Succeeds even when libusb could not be started; the caller learns of that from listDevices().
std::unique_ptr<Transport> makeLibftdiTransport() { return std::make_unique<LibftdiTransport>(); }

}  // namespace omra::usb::ftdi

// A whole host session over the libftdi backend, whose transport answers
// from the input: the devices listed with their strings and paths, each
// transfer's result, the raw packets a read delivers (status bytes and
// data, within the transport's contract) and the EEPROM image. The session
// searches, reads the board's information, captures, reads the converter
// and closes; it must end with no crash, no read or write outside its
// buffers and no hang.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "host_start.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "usb/clock.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace {

namespace ftdi = omra::usb::ftdi;
using ftdi::Result;

// Time moves with every transfer, so every deadline of the backend comes.
class VirtualClock : public omra::usb::Clock {
public:
    // A sleep returns at once and only moves the count forward, so a session that waits for a
    // deadline takes no real time.
    void sleepMs(std::uint32_t ms) override { nowMs_ += ms; }
    std::uint64_t nowMs() override { return nowMs_; }
    void pass(std::uint64_t ms) { nowMs_ += ms; }

private:
    std::uint64_t nowMs_ = 0;
};

// Bytes below 0xC0, three in four, give ok; 0xC0 itself gives 1 + 192 % 7 = 4. Since an exhausted
// input yields 0, each step after its end succeeds.
Result resultOf(std::uint8_t b) {
    // Mostly ok; otherwise any of the failures.
    return b < 0xC0 ? Result::ok : Result(1 + b % 7);
}

// One open channel. Its answers take bytes from the same input as the transport and the other
// channels, so the order of the backend's calls decides which byte answers what.
class AnsweringChannel : public ftdi::Channel {
public:
    AnsweringChannel(omra::fuzz::Input &in, VirtualClock &clock, std::size_t packet)
        : in_(in), clock_(clock), packet_(packet) {}

    Result close() override { return Result::ok; }
    Result reset() override { return step(); }
    Result setBitMode(std::uint8_t, ftdi::BitMode) override { return step(); }
    Result setLatencyTimer(std::uint8_t) override { return step(); }
    Result purge(bool, bool) override { return step(); }
    Result setTimeouts(std::uint32_t, std::uint32_t) override { return step(); }
    // The data is ignored. Success reports the full count; a failure reports a partial one, at
    // most 255 and never above the count asked for.
    Result write(const std::uint8_t *, std::size_t count, std::size_t *written) override {
        const Result r = step();
        *written = r == Result::ok ? count : std::min<std::size_t>(count, in_.byte());
        return r;
    }
    std::size_t packetSize() const override { return packet_; }
    Result read(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        // Each read costs a millisecond of virtual time, even one that delivers nothing, so a loop
        // that polls until a deadline comes to its end.
        clock_.pass(1);
        const Result r = step();
        // Whole packets and perhaps a short last one, each led by its two
        // status bytes: what the contract allows, with any content.
        const std::size_t packets = std::min<std::size_t>(capacity / packet_, in_.byte() % 4);
        std::size_t n = packets * packet_;
        const std::size_t tail = in_.byte() % packet_;
        // The tail is added only while room for another whole packet is left, which keeps n within
        // capacity, and only from 2 bytes up, so that its status bytes are complete. With 64-byte
        // packets and a capacity of 256, a packet byte of 3 and a tail byte of 70 give 192 + 6 =
        // 198 bytes.
        if (packets < capacity / packet_ && tail >= 2) n += tail;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = in_.byte();
        *received = n;
        // The buffer and the count are filled in whatever the result, so a failed read can still
        // report bytes.
        return r;
    }
    // Queues the size alone and takes nothing from the input; the answer is made when the read is
    // reaped. A capacity of zero or one that is no multiple of the packet size is refused.
    Result submitRead(std::size_t capacity) override {
        if (capacity == 0 || capacity % packet_) return Result::invalidArgument;
        queued_.push_back(capacity);
        return Result::ok;
    }
    // Reads complete in the order they were submitted. The size queued at submission bounds what
    // is written, even if the buffer given here is larger, and a buffer smaller than that is
    // refused with the read left in the queue.
    Result reapRead(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        if (queued_.empty() || capacity < queued_.front()) return Result::invalidArgument;
        const std::size_t size = queued_.front();
        queued_.erase(queued_.begin());
        return read(buffer, size, received);
    }
    std::size_t readsInFlight() const override { return queued_.size(); }
    Result cancelReads() override {
        queued_.clear();
        return Result::ok;
    }
    Result readEeprom(std::vector<std::uint8_t> &image) override {
        const Result r = step();
        // The image is 128, 256 or 512 bytes long. Every byte is then replaced from the input, and
        // past the input's end by 0. A failing result still comes with the filled image.
        image.assign(std::size_t(128) << (in_.byte() % 3), 0xFF);
        for (auto &b : image) b = in_.byte();
        return r;
    }
    std::string lastError() const override { return "answered by the input"; }

private:
    // Takes one byte per call, so each operation can fail independently of those before it.
    Result step() { return resultOf(in_.byte()); }

    omra::fuzz::Input &in_;
    VirtualClock &clock_;
    std::size_t packet_;
    std::vector<std::size_t> queued_;
};

class AnsweringTransport : public ftdi::Transport {
public:
    AnsweringTransport(omra::fuzz::Input &in, VirtualClock &clock) : in_(in), clock_(clock) {}

    // Lists up to three devices. The list is filled even when the result is a failure, so a caller
    // that goes on regardless meets devices too.
    Result listDevices(std::vector<ftdi::DeviceInfo> &devices) override {
        const Result r = resultOf(in_.byte());
        devices.clear();
        const std::size_t count = in_.byte() % 4;
        for (std::size_t i = 0; i < count; ++i) {
            ftdi::DeviceInfo d;
            d.vendorId = ftdi::ftdiVendorId;
            // Most devices carry the dual-channel product id, so that sessions get past the
            // search; one byte in sixteen lets the input choose any id.
            d.productId = in_.byte() < 0xF0 ? ftdi::dualChannelProductId : in_.u16();
            d.release = in_.byte() & 1 ? ftdi::releaseH : ftdi::releaseC_D;
            d.path.bus = in_.byte();
            // A path has 1 to 7 ports, each numbered 1 to 255, so it is never empty and holds no
            // port 0.
            const std::size_t ports = 1 + in_.byte() % 7;
            for (std::size_t p = 0; p < ports; ++p) d.path.ports.push_back(std::uint8_t(1 + in_.byte() % 255));
            d.address = in_.byte();
            d.interfaceCount = in_.byte() % 3;
            // Follows from the release, so the two agree within a record whatever the input says.
            d.packetSize = d.release == ftdi::releaseH ? 512 : 64;
            d.access = ftdi::Access(in_.byte() % 3);
            for (std::string *s : {&d.manufacturer, &d.product, &d.serial}) {
                const std::size_t n = in_.byte() % 24;
                // Strings run to 23 characters of any value, NUL and non-ASCII bytes included.
                for (std::size_t k = 0; k < n; ++k) s->push_back(char(in_.byte()));
            }
            devices.push_back(std::move(d));
        }
        packets_.clear();
        for (const auto &d : devices) packets_.push_back(d.packetSize);
        return r;
    }
    Result open(const ftdi::PortPath &, ftdi::Interface, std::unique_ptr<ftdi::Channel> &channel) override {
        const Result r = resultOf(in_.byte());
        if (r != Result::ok) return r;
        // Path and interface play no part in the answer. The packet size is that of the first
        // device in the latest listing, or 64 when that listing was empty or none was made.
        channel = std::make_unique<AnsweringChannel>(in_, clock_, packets_.empty() ? 64 : packets_[0]);
        return r;
    }
    std::string lastError() const override { return "answered by the input"; }

private:
    omra::fuzz::Input &in_;
    VirtualClock &clock_;
    std::vector<std::size_t> packets_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    omra::fuzz::Input in(data, size);
    // Takes the first two bytes before the transport takes any, and gives 1 to 2048 pairs, so the
    // capture buffers are never empty.
    const std::uint32_t pairs = 1 + in.u16() % 2048;
    // Declared in order of use: the platform binding is destroyed first, then the backend, and
    // only then the transport, clock and input it refers to.
    VirtualClock clock;
    AnsweringTransport transport(in, clock);
    ftdi::FtdiBackend backend(transport, clock);
    omra::ScopedPlatform bound(omra::Platform{&backend, &backend, &clock});

    auto [fpga, fifo, converter, deviceType] = omra::fuzz::searchAndReadInfo();

    // Sized to exactly the pairs asked for, so that a sanitizer sees a write even one element past
    // the end. No status is looked at here: the later calls run after a failed search or capture
    // as well, with whatever handles the search left.
    std::vector<std::uint16_t> ch0(pairs), ch1(pairs);
    omraSetVraxAcquisitionMode(fpga, fifo, pairs, 0, 0, 0, deviceType, ch0.data(), ch1.data());

    std::vector<std::uint8_t> all(61);
    omraADCReadAllRegisters(converter, all.data());
    const std::uint16_t addresses[] = {0x0021, 0x0105};
    std::vector<std::uint8_t> read(2);
    omraReadRegList(&converter, 2, addresses, read.data());

    omraCloseBoard(fpga, fifo, converter);
    return 0;
}

// The thin transport under the FTDI backend: the few USB operations it needs
// from a dual-channel serial-engine chip, and nothing of the SPI or FIFO logic.
// libftdi1 + libusb-1.0 implement it for real chips on Linux, the chip's
// D2XX library on Windows; the chip emulator in sim/ implements it for tests, so the backend's own byte streams are what
// the tests check.
//
// Conventions for every member:
// - Calls come from one thread at a time; no member is called re-entrantly.
// - Every blocking member is bounded: by the channel's time-outs for
//   transfers, by the implementation's own short bound (at most 5000 ms) for
//   control requests and listing. Nothing waits without limit.
// - A member that fails returns a Result other than ok and leaves a message
//   in lastError(): the vendor or USB library's own words (error name and
//   number) where there are any, so a fault can be reported as it happened.
// - Time in the emulator is the virtual time of the bench it belongs to; a
//   blocking member there advances that clock instead of sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra::usb::ftdi {

enum class Result : std::int32_t {
    ok = 0,
    notFound,         // nothing at that port path, or no such interface on it
    accessDenied,     // the device node cannot be opened: permissions (EACCES)
    busy,             // the interface is claimed elsewhere and cannot be taken
    disconnected,     // the device went away (unplugged, or reset off the bus)
    timeout,          // a transfer's time-out expired; counts say what did move
    invalidArgument,  // a caller error: see the member's preconditions
    ioError,          // any other USB or library failure (pipe, overflow, ...)
    unavailable,      // the library the transport runs on could not be loaded
};

inline const char *resultName(Result result) {
    switch (result) {
    case Result::ok: return "ok";
    case Result::notFound: return "not found";
    case Result::accessDenied: return "access denied";
    case Result::busy: return "busy";
    case Result::disconnected: return "disconnected";
    case Result::timeout: return "timeout";
    case Result::invalidArgument: return "invalid argument";
    case Result::ioError: return "I/O error";
    case Result::unavailable: return "library unavailable";
    }
    return "unknown";
}

// A failure's message in the USB library's own words, "what: text (code)";
// a library that has no text for it (a null pointer) still gets a message.
inline std::string libraryMessage(std::string_view what, const char *text, int code) {
    return std::string(what) + ": " + (text && *text ? text : "no message from the library") +
           " (" + std::to_string(code) + ")";
}

inline constexpr std::uint16_t ftdiVendorId = 0x0403;
inline constexpr std::uint16_t dualChannelProductId = 0x6010;
// bcdDevice of the dual-channel parts: C/D series (full speed, 64-byte
// packets, 6 MHz MPSSE base clock) and H series (high speed, 512-byte
// packets, 30 MHz base clock with the divide-by-5 off).
inline constexpr std::uint16_t releaseC_D = 0x0500;
inline constexpr std::uint16_t releaseH = 0x0700;

// Interface numbers as USB gives them: A is interface 0, B is interface 1.
enum class Interface : std::uint8_t { a = 0, b = 1 };

// Where a device sits: its bus number and the port numbers from the root hub
// down (libusb_get_bus_number / libusb_get_port_numbers). Unchanged when the
// same chip (or another one) is plugged into the same port again. A
// transport that is told no port path (D2XX) gives bus 0 and, in ports, a
// key of its own that names the chip's place just as steadily.
struct PortPath {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // 1..7 entries, each 1..255
    bool operator==(const PortPath &) const = default;
};

// Whether the device could be opened when it was listed.
enum class Access : std::uint8_t {
    ok,        // opened (and closed again) to read its strings
    denied,    // no permission on the device node (the udev rules are missing)
    failed,    // could not be opened for another reason; see DeviceInfo::error
};

// One USB device with the FTDI vendor id, as listed.
struct DeviceInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0;         // bcdDevice: releaseC_D, releaseH, ...
    PortPath path;
    std::uint8_t address = 0;          // device number on its bus: /dev/bus/usb/BBB/AAA
    std::uint8_t interfaceCount = 0;   // bNumInterfaces of the active configuration
    std::uint16_t packetSize = 64;     // wMaxPacketSize of interface A's bulk IN endpoint
    Access access = Access::ok;
    std::string error;                 // why access is not ok; else empty
    // The location ids the system's driver gives interfaces A and B (D2XX),
    // used as they are; none where the backend builds them from the path.
    std::optional<std::uint32_t> locationIds[2];
    // String descriptors (ASCII); empty when the device has none, or when it
    // could not be opened to read them.
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// Bit modes of the SET_BITMODE request (its value's high byte).
enum class BitMode : std::uint8_t {
    reset = 0x00,  // the mode the EEPROM sets (the capture board's FIFO on B)
    mpsse = 0x02,  // the command processor (SPI on A)
};

// How the backend counts what crosses the seam, one count per call of the
// member named; benchmarks and tests read these to see the USB transfers a
// library operation costs. The backend keeps them (it makes every call);
// an implementation need not.
struct TransferCounts {
    std::uint64_t bulkWrites = 0;  // write(): one bulk OUT transfer each
    std::uint64_t bulkReads = 0;   // read() and submitRead(): one bulk IN transfer each
    std::uint64_t controls = 0;    // reset, setBitMode, setLatencyTimer, purge, readEeprom
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesRead = 0;   // raw bytes received, status bytes included
};

// One interface of an opened chip, claimed for this process.
class Channel {
public:
    // Closes the channel if close() was not called: cancels reads in flight
    // and releases the interface. Never blocks beyond the transfers' bound.
    virtual ~Channel() = default;

    // Cancels reads in flight (their data is dropped), releases the interface
    // and closes the device handle. Every later call but close() gives
    // invalidArgument; a second close() gives ok. A chip already unplugged
    // still closes: ok.
    virtual Result close() = 0;

    // The chip's reset request for this interface (SIO reset): drops the
    // bytes buffered in both directions. Says nothing about the bit mode:
    // the backend always sets the mode after a reset.
    virtual Result reset() = 0;

    // SET_BITMODE: pinDirections is the low byte (1 = output; ignored in
    // reset and MPSSE modes, pass 0), mode the high byte. Entering mpsse
    // starts the command processor with empty buffers: the next write is
    // parsed from its first byte as an opcode.
    virtual Result setBitMode(std::uint8_t pinDirections, BitMode mode) = 0;

    // SET_LATENCY_TIMER, 1..255 ms (0 gives invalidArgument): how long the chip
    // holds a partly filled packet before sending it, and the interval at
    // which it sends a packet holding only the two status bytes when it has
    // nothing to send.
    virtual Result setLatencyTimer(std::uint8_t ms) = 0;

    // Drops buffered data: fromChip = the chip's transmit buffer (bytes not
    // yet read by the host) and whatever the transport itself holds from it;
    // toChip = bytes written by the host and not yet consumed by the chip.
    // Both false gives invalidArgument. Reads in flight give invalidArgument
    // (cancel them first).
    virtual Result purge(bool fromChip, bool toChip) = 0;

    // Time-outs of bulk transfers, in ms, 1..60000 (0 gives invalidArgument:
    // a transfer without a bound could hang). At open both are 5000. A read
    // submitted with submitRead() keeps the read time-out in force when it
    // was submitted, counted from its submission.
    virtual Result setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) = 0;

    // One bulk OUT transfer of the whole buffer, bytes in order (USB splits
    // it into packets; the chip sees one stream). count 0 gives
    // invalidArgument. ok means all count bytes went and *written == count;
    // timeout or any failure leaves in *written the bytes known to have gone
    // (possibly 0). written must not be null.
    virtual Result write(const std::uint8_t *bytes, std::size_t count,
                         std::size_t *written) = 0;

    // Size of the packets of the bulk IN endpoint: 64 on C/D chips, 512 on H
    // chips at high speed. Every packet a read delivers begins with the two
    // status bytes.
    virtual std::size_t packetSize() const = 0;

    // Whether reads deliver the raw packets, status bytes and all (libusb,
    // the emulator), or the data bytes alone (D2XX, whose driver strips the
    // status bytes and keeps reading from the chip into a buffer of its own
    // between calls). Without the status bytes, read() and reapRead() take
    // any non-zero capacity and deliver data bytes only: ok when capacity
    // bytes came, timeout with *received the bytes that did.
    virtual bool packetsWithStatusBytes() const { return true; }

    // One bulk IN transfer into buffer. capacity must be a non-zero multiple
    // of packetSize() (else invalidArgument). The bytes are raw: the data
    // arrives as packets of packetSize() bytes, each beginning with the two
    // status bytes, the modem status then the line status (line status bit 1
    // = overrun: the chip's buffer overflowed and data was lost before this
    // packet), then up to packetSize() - 2 data bytes. Only the last packet
    // of a transfer can be short; a packet of just the two status bytes
    // carries no data. So *received = k * packetSize() + r, where r is 0 or
    // in 2..packetSize()-1, and the data bytes are every byte of the buffer
    // but the first two of each packet.
    //
    // The transfer ends, with ok, when the buffer is full or a short packet
    // arrives. The chip sends a short packet whenever its latency timer
    // expires, so a read returns ok with status bytes alone (no data) when
    // the chip has nothing to send: the backend must keep reading until its
    // own deadline. *received == 0 with ok (a zero-length packet) likewise
    // means no data, and is no error.
    //
    // timeout: the read time-out expired; *received holds the raw bytes that
    // did arrive (whole packets and possibly a short last one, as above),
    // which are valid data. disconnected: the chip went away; *received as
    // for timeout. received must not be null. Gives invalidArgument while
    // reads submitted by submitRead() are in flight (they would race).
    virtual Result read(std::uint8_t *buffer, std::size_t capacity,
                        std::size_t *received) = 0;

    // Reads in flight, so the wire stays busy while the host handles a
    // finished one (libusb asynchronous transfers). submitRead() queues one
    // bulk IN transfer of capacity bytes (capacity as for read()) into a
    // buffer the transport owns, and returns at once. Transfers complete in
    // submission order; while at least one is in flight the chip's data
    // moves into them with no gap between transfers.
    virtual Result submitRead(std::size_t capacity) = 0;

    // Waits for the oldest submitted read to end and hands over its bytes
    // exactly as read() would deliver them, with read()'s results (ok,
    // timeout, disconnected, ioError) and the same meaning of *received. The
    // wait is bounded by that transfer's time-out. capacity must be at
    // least the submitted capacity (else invalidArgument, and the read stays
    // queued). With none in flight: invalidArgument. After a failure the
    // later reads stay queued; reap or cancel them.
    virtual Result reapRead(std::uint8_t *buffer, std::size_t capacity,
                            std::size_t *received) = 0;

    virtual std::size_t readsInFlight() const = 0;

    // Cancels every read in flight and waits (bounded) until each has ended;
    // their data is dropped. ok with none in flight.
    virtual Result cancelReads() = 0;

    // The whole EEPROM image as the chip reads it, word by word (16-bit
    // words, low byte first). image.size() is the EEPROM's size in bytes:
    // 128 (93C46), 256 (93C56) or 512 (93C66) as the part answers. A blank
    // EEPROM, or a chip with none fitted, reads as all 0xFF; telling a good
    // image from a blank or bad one is the backend's business.
    virtual Result readEeprom(std::vector<std::uint8_t> &image) = 0;

    // Message of the last failure of this channel (empty if none yet).
    virtual std::string lastError() const = 0;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Every USB device with vendor id ftdiVendorId now attached, in a stable
    // order (by bus, then port path). Each is opened briefly to read its
    // strings; one that cannot be opened is still listed, with access saying
    // why. A device that cannot be described at all is left out (its reason
    // in lastError(); the result stays ok). Devices already opened by this
    // process are listed too. Fails only when the USB library itself does.
    virtual Result listDevices(std::vector<DeviceInfo> &devices) = 0;

    // Opens the device at path and claims interface which (detaching a kernel
    // serial driver bound to it). The channel starts with time-outs of
    // 5000 ms, its buffers as the chip holds them and its bit mode as it
    // was left: the backend resets the mode and purges before use. Both
    // interfaces of one chip can be open at once, as two channels.
    // notFound: no device at path, or it has no such interface;
    // accessDenied: no permission; busy: claimed by another process or a
    // driver that cannot be detached; disconnected, ioError otherwise.
    virtual Result open(const PortPath &path, Interface which,
                        std::unique_ptr<Channel> &channel) = 0;

    // Message of the last failure of listDevices() or open().
    virtual std::string lastError() const = 0;
};

// libftdi1 + libusb-1.0 (Linux only). The backend over a transport is built
// with it and a Clock (the emulator's clock being its bench's virtual time).
std::unique_ptr<Transport> makeLibftdiTransport();

// The chip's D2XX library, FTD2XX.dll (Windows only), loaded at the first
// listing from the trusted folders alone; unavailable where none loads.
std::unique_ptr<Transport> makeD2xxTransport();

}  // namespace omra::usb::ftdi

// The transport over the chip's own D2XX library, FTD2XX.dll, which the
// chip's Windows driver installs for 32-bit and 64-bit programs alike. The
// library is loaded at the first listing, by full path from the trusted
// folders only, and its functions are taken by their documented names.
// D2XX gives each interface of a chip its own entry, location id and handle,
// and delivers the data bytes without the packets' status bytes.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>

#include "usb/ftdi/eeprom_image.hpp"
#include "usb/ftdi/ftdi_transport.hpp"
#include "usb/win32/dll_library.hpp"

namespace omra::usb::ftdi {

namespace {

// The D2XX interface: a handle per opened interface, a 32-bit status.
using Handle = void *;
using D2xxStatus = ULONG;

namespace d2xx {
// Status values the code tells apart. In D2xxChannel::check() a failure not named there becomes
// ioError.
constexpr D2xxStatus ok = 0;
constexpr D2xxStatus invalidHandle = 1;
constexpr D2xxStatus deviceNotFound = 2;
constexpr D2xxStatus deviceNotOpened = 3;
constexpr D2xxStatus invalidParameter = 6;
constexpr D2xxStatus invalidArgs = 16;

// Tells openEx that its first argument is a location id and not a pointer to text.
constexpr DWORD openByLocation = 4;
constexpr ULONG purgeReceive = 1;   // the bytes from the chip
constexpr ULONG purgeTransmit = 2;  // the bytes to the chip
constexpr DWORD flagOpened = 1;
constexpr DWORD flagHighSpeed = 2;
// Only these two types are considered for joining two entries into one chip.
constexpr DWORD typeDualC = 4;
constexpr DWORD typeDualH = 6;

// One entry of the device information list.
struct ListEntry {
    // The DLL fills an array of these directly, so the order, types and sizes of the fields must
    // stay as they are.
    DWORD flags;
    DWORD type;
    DWORD id;  // vendor id << 16 | product id
    DWORD locationId;
    // Read both texts through fixedText(), which does not rely on a terminating zero.
    char serialNumber[16];
    char description[64];
    Handle handle;
};

using CreateDeviceInfoList = D2xxStatus(WINAPI *)(DWORD *count);
using GetDeviceInfoList = D2xxStatus(WINAPI *)(ListEntry *entries, DWORD *count);
using OpenEx = D2xxStatus(WINAPI *)(void *argument, DWORD flags, Handle *handle);
using Close = D2xxStatus(WINAPI *)(Handle handle);
using ResetDevice = D2xxStatus(WINAPI *)(Handle handle);
using SetBitMode = D2xxStatus(WINAPI *)(Handle handle, UCHAR mask, UCHAR mode);
using SetLatencyTimer = D2xxStatus(WINAPI *)(Handle handle, UCHAR ms);
using Purge = D2xxStatus(WINAPI *)(Handle handle, ULONG mask);
using SetTimeouts = D2xxStatus(WINAPI *)(Handle handle, ULONG readMs, ULONG writeMs);
using Read = D2xxStatus(WINAPI *)(Handle handle, void *buffer, DWORD count, DWORD *received);
using Write = D2xxStatus(WINAPI *)(Handle handle, void *buffer, DWORD count, DWORD *written);
using ReadEE = D2xxStatus(WINAPI *)(Handle handle, DWORD wordOffset, WORD *value);
}  // namespace d2xx

// The functions, looked up once the library is loaded; all or none.
struct Functions {
    // Also serves as the "loaded" mark: load() copies the whole table in at once, so when this one
    // is set the others are too.
    d2xx::CreateDeviceInfoList createDeviceInfoList = nullptr;
    d2xx::GetDeviceInfoList getDeviceInfoList = nullptr;
    d2xx::OpenEx openEx = nullptr;
    d2xx::Close close = nullptr;
    d2xx::ResetDevice resetDevice = nullptr;
    d2xx::SetBitMode setBitMode = nullptr;
    d2xx::SetLatencyTimer setLatencyTimer = nullptr;
    d2xx::Purge purge = nullptr;
    d2xx::SetTimeouts setTimeouts = nullptr;
    d2xx::Read read = nullptr;
    d2xx::Write write = nullptr;
    d2xx::ReadEE readEE = nullptr;
};

std::string statusText(const char *what, D2xxStatus status) {
    return std::string(what) + " failed: D2XX status " + std::to_string(status);
}

// The interface's text with its " A" / "A" ending taken off, when it has it.
bool strip(std::string &text, const char *ending) {
    // The size test comes first so that the subtraction cannot wrap. Text without the ending is
    // left unchanged.
    const std::size_t n = std::strlen(ending);
    if (text.size() < n || text.compare(text.size() - n, n, ending) != 0) return false;
    text.resize(text.size() - n);
    return true;
}

// The scan stops at the first zero or after room bytes, whichever comes first.
std::string fixedText(const char *text, std::size_t room) {
    return std::string(text, strnlen(text, room));
}

// The port key of a chip: its interface A's location id, four bytes from the
// highest (see PortPath).
PortPath keyOf(DWORD locationA) {
    // Location id 0x00000211 gives the ports 0, 0, 2, 17. Bus 0 marks a key that is no real port
    // path, and the chip listing then shows the location id instead.
    return PortPath{0, {std::uint8_t(locationA >> 24), std::uint8_t(locationA >> 16),
                        std::uint8_t(locationA >> 8), std::uint8_t(locationA)}};
}

// One opened interface. The channel owns the handle, and a null handle means closed; the
// operations that need the driver test for that first. Failures go through check(), closed() or
// invalid(), which store the text lastError() returns. Submitted reads are only sizes in a queue:
// submitRead() adds one, and reapRead() does the transfer in the order of submission.
class D2xxChannel final : public Channel {
public:
    D2xxChannel(const Functions &fn, Handle handle, std::size_t packetSize)
        : fn_(fn), handle_(handle), packetSize_(packetSize) {}
    // The result is dropped here; call close() directly to learn of a failure.
    ~D2xxChannel() override { close(); }

    Result close() override {
        // Closing twice is allowed and reports ok.
        if (!handle_) return Result::ok;
        pending_.clear();
        const D2xxStatus s = fn_.close(handle_);
        // Cleared even when the driver reports a failure, so the same handle is not closed again
        // by the destructor.
        handle_ = nullptr;
        return check("close", s);
    }
    Result reset() override {
        if (!handle_) return closed();
        return check("reset", fn_.resetDevice(handle_));
    }
    Result setBitMode(std::uint8_t pinDirections, BitMode mode) override {
        if (!handle_) return closed();
        return check("set bit mode", fn_.setBitMode(handle_, pinDirections, UCHAR(mode)));
    }
    Result setLatencyTimer(std::uint8_t ms) override {
        if (!handle_) return closed();
        if (ms == 0) return invalid("a latency of 0 ms");
        return check("set latency timer", fn_.setLatencyTimer(handle_, ms));
    }
    Result purge(bool fromChip, bool toChip) override {
        if (!handle_) return closed();
        if (!fromChip && !toChip) return invalid("a purge of neither direction");
        // Queued reads have fetched nothing yet, so a purge would discard bytes meant for them.
        // Reap or cancel them first.
        if (!pending_.empty()) return invalid("a purge with reads in flight");
        // Both directions together give mask 3.
        const ULONG mask = (fromChip ? d2xx::purgeReceive : 0) | (toChip ? d2xx::purgeTransmit : 0);
        return check("purge", fn_.purge(handle_, mask));
    }
    Result setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override {
        if (!handle_) return closed();
        // Zero is refused because D2XX takes it as no time limit at all.
        if (readMs == 0 || writeMs == 0 || readMs > 60000 || writeMs > 60000)
            return invalid("a time-out outside 1..60000 ms");
        return check("set time-outs", fn_.setTimeouts(handle_, readMs, writeMs));
    }
    Result write(const std::uint8_t *bytes, std::size_t count, std::size_t *written) override {
        *written = 0;
        if (!handle_) return closed();
        // A count above MAXDWORD is refused as well, since the cast to DWORD would cut it short.
        if (count == 0 || count > MAXDWORD) return invalid("a write of 0 bytes");
        DWORD n = 0;
        Result r = check("write", fn_.write(handle_, const_cast<std::uint8_t *>(bytes),
                                             DWORD(count), &n));
        *written = n;
        // The driver reports success even when time ran out, so a short count is the only sign.
        // The caller still gets the number of bytes that went out.
        if (r == Result::ok && n < count) {
            lastError_ = "write: the write time-out expired";
            return Result::timeout;
        }
        return r;
    }
    std::size_t packetSize() const override { return packetSize_; }
    bool packetsWithStatusBytes() const override { return false; }

    Result read(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        *received = 0;
        if (!handle_) return closed();
        // A direct read would take the bytes that the earlier queued reads are due.
        if (!pending_.empty()) return invalid("a read while reads are in flight");
        return readNow(buffer, capacity, received);
    }

    // The driver reads ahead on its own; a submitted read is made when it
    // is reaped.
    Result submitRead(std::size_t capacity) override {
        // Nothing reaches the driver here; only the wanted size is remembered.
        if (!handle_) return closed();
        if (capacity == 0) return invalid("a read of 0 bytes");
        pending_.push_back(capacity);
        return Result::ok;
    }
    Result reapRead(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        *received = 0;
        if (!handle_) return closed();
        if (pending_.empty()) return invalid("no read in flight");
        if (capacity < pending_.front()) return invalid("a buffer smaller than the read");
        // The submitted size counts, not the buffer's: a read of 512 reaped into 4096 bytes asks
        // for 512. It leaves the queue before the transfer, so a failed or timed-out read is used
        // up too.
        const std::size_t want = pending_.front();
        pending_.pop_front();
        return readNow(buffer, want, received);
    }
    std::size_t readsInFlight() const override { return pending_.size(); }
    // No driver call is needed, as queued reads have not started; it also works on a closed
    // channel.
    Result cancelReads() override {
        pending_.clear();
        return Result::ok;
    }

    Result readEeprom(std::vector<std::uint8_t> &image) override {
        image.clear();
        if (!handle_) return closed();
        // The callback fetches one 16-bit word per address, and check() keeps the driver's status
        // as text when a word fails.
        return readEepromImage(
            [this](int address, std::uint16_t *word) {
                // Starts at 0 so that the word handed back has a value even if the driver writes
                // none.
                WORD v = 0;
                Result r = check("EEPROM read", fn_.readEE(handle_, DWORD(address), &v));
                *word = v;
                return r;
            },
            image);
    }

    std::string lastError() const override { return lastError_; }

private:
    Result readNow(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) {
        // The upper limit keeps the cast to DWORD from asking for fewer bytes than the caller
        // wanted.
        if (capacity == 0 || capacity > MAXDWORD) return invalid("a read of 0 bytes");
        DWORD n = 0;
        Result r = check("read", fn_.read(handle_, buffer, DWORD(capacity), &n));
        *received = n;
        // The read returns what came within its time-out.
        if (r == Result::ok && n < capacity) return Result::timeout;
        return r;
    }
    // Turns a driver status into a Result. Success leaves the old error text in place, so
    // lastError() describes the latest recorded failure and not the latest call.
    Result check(const char *what, D2xxStatus s) {
        if (s == d2xx::ok) return Result::ok;
        lastError_ = statusText(what, s);
        if (s == d2xx::invalidParameter || s == d2xx::invalidArgs) return Result::invalidArgument;
        // On a handle that was open, these two mean that the device behind it has gone.
        if (s == d2xx::invalidHandle || s == d2xx::deviceNotFound) return Result::disconnected;
        return Result::ioError;
    }
    Result closed() {
        lastError_ = "the channel is closed";
        return Result::invalidArgument;
    }
    Result invalid(const char *what) {
        lastError_ = std::string("not allowed: ") + what;
        return Result::invalidArgument;
    }

    // Refers to the transport's own table, so the transport must outlive its channels.
    const Functions &fn_;
    Handle handle_;
    std::size_t packetSize_;
    std::deque<std::size_t> pending_;
    std::string lastError_;
};

// Lists the chips and opens their interfaces. Both listDevices() and open() load the library
// through load() when needed. A listing joins the two entries of a dual-channel chip and records
// in known_ which location ids belong to which port key; open() looks the key up there and passes
// the id to the driver. Channels borrow fn_ from here.
class D2xxTransport final : public Transport {
public:
    Result listDevices(std::vector<DeviceInfo> &devices) override {
        // Emptied first, so a failed listing hands back no devices.
        devices.clear();
        if (!load()) return Result::unavailable;
        DWORD count = 0;
        // Listing takes two steps: this call builds the driver's list and gives its length, and
        // getDeviceInfoList copies the entries out.
        D2xxStatus s = fn_.createDeviceInfoList(&count);
        if (s != d2xx::ok) return fail(statusText("listing the devices", s));
        std::vector<d2xx::ListEntry> entries(count);
        if (count > 0) {
            s = fn_.getDeviceInfoList(entries.data(), &count);
            if (s != d2xx::ok) return fail(statusText("reading the device list", s));
            // The second call may report another count. The smaller of the two is used, so entries
            // the driver did not fill are dropped and the array is not grown.
            entries.resize(std::min<std::size_t>(count, entries.size()));
        }
        // A dual-channel chip is two entries: "NAME A" and "NAME B", with
        // serials "SERIALA" and "SERIALB". Anything else is listed alone.
        std::vector<bool> taken(entries.size());
        // Cleared only after both driver calls succeeded, so a failed listing keeps the earlier
        // places.
        known_.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Skips a B half already joined to its A half.
            if (taken[i]) continue;
            taken[i] = true;
            const d2xx::ListEntry &a = entries[i];
            std::string product = fixedText(a.description, sizeof a.description);
            std::string serial = fixedText(a.serialNumber, sizeof a.serialNumber);
            // The list's size stands for "no partner found".
            std::size_t pair = entries.size();
            // The type is tested first, so other chips keep their full text. "Bench A" with serial
            // "X1A" becomes "Bench" and "X1", to be compared with the stripped B half.
            if ((a.type == d2xx::typeDualC || a.type == d2xx::typeDualH) && strip(product, " A")) {
                strip(serial, "A");
                for (std::size_t j = i + 1; j < entries.size() && pair == entries.size(); ++j) {
                    std::string p = fixedText(entries[j].description, sizeof a.description);
                    std::string n = fixedText(entries[j].serialNumber, sizeof a.serialNumber);
                    // Each strip() must run before its comparison, as it edits the copy. "Bench B"
                    // with "X1B" then matches "Bench" with "X1". When the A half has no serial,
                    // strip() has to find nothing on the other side and both must be empty.
                    if (!taken[j] && entries[j].type == a.type && entries[j].id == a.id &&
                        strip(p, " B") && p == product && strip(n, "B") == !serial.empty() &&
                        n == serial)
                        pair = j;
                }
            }
            DeviceInfo d;
            // Id 0x04036010 splits into vendor 0x0403 and product 0x6010.
            d.vendorId = std::uint16_t(a.id >> 16);
            d.productId = std::uint16_t(a.id & 0xFFFF);
            d.release = a.type == d2xx::typeDualH ? releaseH : releaseC_D;
            d.path = keyOf(a.locationId);
            // Bulk packet sizes of USB high speed and full speed.
            d.packetSize = (a.flags & d2xx::flagHighSpeed) ? 512 : 64;
            d.locationIds[0] = a.locationId;
            // The second location stays 0 unless a partner is found, and open() reads 0 as "no
            // such interface".
            Known k{d.path, {a.locationId, 0}, d.packetSize};
            if (pair < entries.size()) {
                taken[pair] = true;
                d.interfaceCount = 2;
                d.locationIds[1] = entries[pair].locationId;
                k.location[1] = entries[pair].locationId;
                d.product = product;
                d.serial = serial;
            } else {
                // Read again from the entry, because product and serial may have lost their
                // endings in a search that found no partner.
                d.interfaceCount = 1;
                d.product = fixedText(a.description, sizeof a.description);
                d.serial = fixedText(a.serialNumber, sizeof a.serialNumber);
            }
            // D2XX leaves the strings of an entry opened elsewhere empty.
            if ((a.flags & d2xx::flagOpened) && d.product.empty()) {
                // The empty text is what shows the entry is in use; an opened entry that still has
                // its description is left as it is.
                d.access = Access::failed;
                d.error = "opened by another program";
            }
            known_.push_back(k);
            devices.push_back(std::move(d));
        }
        return Result::ok;
    }

    // Opens one interface of the chip at a port key. A failure leaves channel empty and its reason
    // in lastError().
    Result open(const PortPath &path, Interface which,
                std::unique_ptr<Channel> &channel) override {
        channel.reset();
        if (!load()) return Result::unavailable;
        const Known *k = find(path);
        // An unknown key causes one new listing, which covers a first call without a listing and a
        // chip plugged in since. The lookup is repeated because the listing rebuilds known_.
        if (!k) {
            std::vector<DeviceInfo> ignored;
            Result r = listDevices(ignored);
            if (r != Result::ok) return r;
            k = find(path);
        }
        // The interface's value is the index: the first location is A's, the second B's.
        const DWORD location = k ? k->location[std::size_t(which)] : 0;
        if (location == 0) return fail("no device at that place", Result::notFound);
        Handle handle = nullptr;
        // The id itself travels in the pointer argument. It is widened to pointer size first, and
        // the driver does not treat it as an address.
        D2xxStatus s = fn_.openEx(reinterpret_cast<void *>(std::uintptr_t(location)),
                                  d2xx::openByLocation, &handle);
        if (s == d2xx::deviceNotFound) return fail(statusText("open", s), Result::notFound);
        // The device is listed but would not open, which is reported as held by someone else.
        if (s == d2xx::deviceNotOpened) return fail(statusText("open", s), Result::busy);
        if (s != d2xx::ok || !handle) return fail(statusText("open", s));
        // The channel takes the handle at once, so if setting the time-outs fails, its destructor
        // closes the handle.
        auto opened = std::make_unique<D2xxChannel>(fn_, handle, k->packetSize);
        // D2XX's transfers start without a bound; the seam's start with 5000 ms.
        if (Result r = opened->setTimeouts(5000, 5000); r != Result::ok)
            return fail(opened->lastError(), r);
        channel = std::move(opened);
        return Result::ok;
    }

    std::string lastError() const override { return lastError_; }

private:
    struct Known {
        PortPath path;
        DWORD location[2];
        std::size_t packetSize;
    };

    // The pointer leads into known_ and is good only until the next listing.
    const Known *find(const PortPath &path) const {
        for (const Known &k : known_)
            if (k.path == path) return &k;
        return nullptr;
    }

    bool load() {
        // Loading happens once; after a failure the next call tries again.
        if (fn_.createDeviceInfoList) return true;
        Functions f;
        // Deduces the function type from the slot, so each name is cast to the signature declared
        // for it above.
        auto take = [&](auto &slot, const char *name) {
            slot = library_.function<std::remove_reference_t<decltype(slot)>>(name);
            return slot != nullptr;
        };
        // Stops at the first name that is missing.
        const bool all =
            take(f.createDeviceInfoList, "FT_CreateDeviceInfoList") &&
            take(f.getDeviceInfoList, "FT_GetDeviceInfoList") && take(f.openEx, "FT_OpenEx") &&
            take(f.close, "FT_Close") && take(f.resetDevice, "FT_ResetDevice") &&
            take(f.setBitMode, "FT_SetBitMode") && take(f.setLatencyTimer, "FT_SetLatencyTimer") &&
            take(f.purge, "FT_Purge") && take(f.setTimeouts, "FT_SetTimeouts") &&
            take(f.read, "FT_Read") && take(f.write, "FT_Write") && take(f.readEE, "FT_ReadEE");
        if (!all) {
            lastError_ = "FTD2XX.dll, or a function wanted from it, could not be loaded from "
                         "omra.dll's folder, the program's folder or the system folder";
            return false;
        }
        // Copied only when complete, so a failed attempt leaves fn_ wholly null.
        fn_ = f;
        return true;
    }

    Result fail(std::string message, Result r = Result::ioError) {
        lastError_ = std::move(message);
        return r;
    }

    // The pointers in fn_ lead into this library. Declared before fn_, it is destroyed after it.
    win32::DllLibrary library_{"FTD2XX.dll"};
    Functions fn_;
    std::vector<Known> known_;
    std::string lastError_;
};

}  // namespace

std::unique_ptr<Transport> makeD2xxTransport() { return std::make_unique<D2xxTransport>(); }

}  // namespace omra::usb::ftdi

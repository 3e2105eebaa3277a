// The FTDI backend: the SPI engine over MPSSE and the USB device operations
// over the FIFO, for every chip the transport lists (see ftdi_backend.hpp).
#include "usb/ftdi/ftdi_backend.hpp"

#include <algorithm>
#include <cstring>

#include "usb/ftdi/eeprom_user_area.hpp"
#include "usb/ftdi/ftdi_status.hpp"
#include "usb/ftdi/location_id.hpp"

namespace omra::usb::ftdi {

namespace {

constexpr std::uint32_t defaultTimeoutMs = 5000;
constexpr std::size_t statusBytes = 2;
// Tested against a packet's second status byte. fillFifo fails the read when it is set; readAnswer
// and resync collect the flag but do not act on it.
constexpr std::uint8_t lineStatusOverrun = 0x02;

// The FIFO read-out: reads kept in flight on the channel, and the packets
// each holds.
constexpr std::size_t fifoReadsInFlight = 8;
// With 512-byte packets one read holds 64 * 512 = 32768 raw bytes, and the eight in flight give
// the stream 262144 bytes of room while the caller is busy.
constexpr std::size_t fifoPacketsPerRead = 64;
constexpr std::uint8_t fifoLatencyMs = 16;
// The chip holds back a partly filled packet until its latency timer runs out. Command answers are
// short, so this value bounds how long one waits when no send-immediate follows it.
constexpr std::uint8_t mpsseLatencyMs = 2;
// Bound on one MPSSE answer (a read transaction, a pin read, the sync).
constexpr std::uint32_t answerTimeoutMs = 1000;

// Appends the data bytes of raw packets (each packetSize bytes with its two
// status bytes first, the last one possibly short), or of a read without
// status bytes (packetSize 0) as they are. False for a packet too short to
// hold its status bytes, which no chip sends.
bool appendPacketData(const std::uint8_t *raw, std::size_t count, std::size_t packetSize,
                      std::vector<std::uint8_t> &out, bool *overrun) {
    if (packetSize == 0) {
        out.insert(out.end(), raw, raw + count);
        return true;
    }
    // Status bytes sit at every packet boundary, not just at the start of the read. 1000 raw bytes
    // in 512-byte packets are one packet with 510 data bytes and one of 488 with 486, so 996 bytes
    // are appended. A packet of exactly two bytes is valid and adds nothing.
    for (std::size_t at = 0; at < count; at += packetSize) {
        const std::size_t length = std::min(packetSize, count - at);
        if (length < statusBytes) return false;
        // The flag is set and never cleared here, so the caller starts it at false and one bad
        // packet marks the whole read.
        if (raw[at + 1] & lineStatusOverrun) *overrun = true;
        out.insert(out.end(), raw + at + statusBytes, raw + at + length);
    }
    return true;
}

// Raw bytes a read needs so that `data` data bytes fit (packetSize 0: a
// read without status bytes).
std::size_t rawCapacityFor(std::size_t data, std::size_t packetSize) {
    if (packetSize == 0) return data;
    // Rounds up to whole packets, each carrying packetSize - 2 data bytes. With 512-byte packets,
    // 510 data bytes give 1019 / 510 = 1 packet and 511 give 1020 / 510 = 2, so 1024 raw bytes.
    // The caller must keep packetSize above 2, or the divisor is zero or wraps.
    const std::size_t packets = (data + packetSize - statusBytes - 1) / (packetSize - statusBytes);
    return std::max<std::size_t>(packets, 1) * packetSize;
}

// Low byte at rest: the start condition's clock and data-out levels, every
// chip-select line at its idle level.
std::uint8_t lowIdle(const ChipSelectLevels &chipSelects, const SpiStartCondition &start) {
    std::uint8_t v = 0;
    if (start.clockLevel) v |= mpsse::clockPin;
    if (start.dataOutLevel) v |= mpsse::dataOutPin;
    // All five lines are set, not just the one in use, because the low byte is written as a whole:
    // a line left out here would be driven low and could select another chip.
    for (unsigned line = 0; line < 5; ++line)
        if (chipSelects.idleLevel[line]) v |= mpsse::chipSelectPin(line);
    return v;
}

// A template because OpenChannel is not yet defined at this point; its members are looked up when
// the call is compiled. The address is compared as well as the path, so a chip plugged in again
// does not match the channel opened before.
template <class Open> bool isDevice(const Open &ch, const DeviceInfo &device, Interface which) {
    return ch.path == device.path && ch.address == device.address && ch.which == which;
}

// Cuts text that does not fit and always ends it with a zero, so a 16-byte field holds at most 15
// characters. The room must be at least 1, or room - 1 wraps.
void putText(std::uint8_t *at, std::size_t room, const std::string &text) {
    const std::size_t n = std::min(text.size(), room - 1);
    std::memcpy(at, text.data(), n);
    at[n] = 0;
}

}  // namespace

// State of one open interface, shared by all handles to it. The handle entries own it through
// shared pointers while openChannels_ only watches it, so it lives exactly as long as a handle, or
// a call in progress, holds it.
struct FtdiBackend::OpenChannel {
    // The device: its port path, and the address it was given when plugged
    // in (the same chip plugged in again is another device at that path).
    PortPath path;
    std::uint8_t address = 0;
    Interface which = Interface::a;
    bool isH = false;
    std::unique_ptr<Channel> channel;
    std::size_t packetSize = 64;
    bool withStatusBytes = true;  // reads deliver the packets' status bytes
    // Set once startMpsse has succeeded, so a second SPI handle on the same channel does not
    // restart the command processor under the first one.
    bool mpsse = false;

    // SPI: what setUpperPins last set.
    ChipSelectLevels chipSelects{{1, 1, 1, 1, 1}};
    std::uint8_t highValue = 0;
    std::uint8_t highDirections = 0;

    // FIFO: data bytes received and not yet handed out, from fifoAt on.
    std::uint32_t readTimeoutMs = defaultTimeoutMs;
    std::uint32_t writeTimeoutMs = defaultTimeoutMs;
    std::vector<std::uint8_t> fifo;
    std::size_t fifoAt = 0;
    // Scratch space for undecoded packets, used by readAnswer, resync and fillFifo. Its contents
    // mean nothing once those calls return.
    std::vector<std::uint8_t> raw;

    // Covers channels dropped without releaseHandle, such as one whose start failed after opening.
    // releaseHandle resets the pointer after its own close, so the channel is not closed twice.
    ~OpenChannel() {
        if (channel) {
            channel->cancelReads();
            channel->close();
        }
    }
    std::size_t buffered() const { return fifo.size() - fifoAt; }
    // What appendPacketData and rawCapacityFor take for this channel's reads.
    std::size_t framing() const { return withStatusBytes ? packetSize : 0; }
};

FtdiBackend::FtdiBackend(Transport &transport, Clock &clock)
    : transport_(transport), clock_(clock) {}

// Dropping the handles closes the channels they own while the rest of the backend's members still
// exist.
FtdiBackend::~FtdiBackend() { handles_.clear(); }

// ---- transport calls ------------------------------------------------------

Result FtdiBackend::kept(OpenChannel &ch, Result r) {
    // Only a failure replaces the message, so after a successful call lastError_ still holds the
    // text of an earlier failure.
    if (r != Result::ok) lastError_ = ch.channel->lastError();
    return r;
}

Result FtdiBackend::bulkWrite(OpenChannel &ch, const std::uint8_t *bytes, std::size_t count,
                              std::size_t *written) {
    ++counts_.bulkWrites;
    *written = 0;
    // A failed or timed-out write may still have sent part of its bytes, so the count is added
    // whatever the result.
    Result r = ch.channel->write(bytes, count, written);
    counts_.bytesWritten += *written;
    return kept(ch, r);
}

Result FtdiBackend::bulkRead(OpenChannel &ch, std::uint8_t *buffer, std::size_t capacity,
                             std::size_t *received) {
    ++counts_.bulkReads;
    *received = 0;
    Result r = ch.channel->read(buffer, capacity, received);
    counts_.bytesRead += *received;
    return kept(ch, r);
}

Result FtdiBackend::submitRead(OpenChannel &ch, std::size_t capacity) {
    // A queued read is counted as a transfer here and its bytes in reapRead, so the pair adds up
    // to one bulk read, as a direct bulkRead does.
    ++counts_.bulkReads;
    return kept(ch, ch.channel->submitRead(capacity));
}

Result FtdiBackend::reapRead(OpenChannel &ch, std::uint8_t *buffer, std::size_t capacity,
                             std::size_t *received) {
    *received = 0;
    Result r = ch.channel->reapRead(buffer, capacity, received);
    counts_.bytesRead += *received;
    return kept(ch, r);
}

// Counts one control per call, whatever number of requests the call makes inside the channel:
// reading a whole EEPROM through it adds one.
template <class Call> Result FtdiBackend::control(OpenChannel &ch, Call call) {
    ++counts_.controls;
    return kept(ch, call(*ch.channel));
}

// ---- listing ----------------------------------------------------------------

Result FtdiBackend::survey(std::vector<ListedChip> &chips, std::vector<DeviceInfo> *others) {
    chips.clear();
    std::vector<DeviceInfo> devices;
    Result r = transport_.listDevices(devices);
    if (r != Result::ok) {
        lastError_ = transport_.lastError();
        return r;
    }
    for (DeviceInfo &d : devices) {
        // Both channels are needed to fill a ListedChip, so a device with the right ids but fewer
        // than two interfaces goes to the others too.
        if (d.vendorId != ftdiVendorId || d.productId != dualChannelProductId ||
            d.interfaceCount < 2) {
            if (others) others->push_back(std::move(d));
            continue;
        }
        ListedChip c;
        c.type = d.release == releaseH ? typeCodeH : typeCodeC_D;
        c.mpsseOnB = d.release == releaseH;
        // A location id the transport reports wins over one worked out from the port path. Either
        // may stay empty, which survey lets through and refresh filters out.
        c.locationA = d.locationIds[0] ? d.locationIds[0] : locationIdOf(d.path, Interface::a);
        c.locationB = d.locationIds[1] ? d.locationIds[1] : locationIdOf(d.path, Interface::b);
        const std::string base = d.product.empty() ? "Dual RS232" : d.product;
        c.nameA = base + " A";
        c.nameB = base + " B";
        c.info = std::move(d);
        chips.push_back(std::move(c));
    }
    return Result::ok;
}

// Surveys into a local list and replaces the stored one only on success, so a failed survey leaves
// the earlier list usable. Replacing it invalidates any ListedChip pointer findLocation gave out
// for that list.
Status FtdiBackend::refresh(bool spiList) {
    std::vector<ListedChip> chips;
    Result r = survey(chips);
    if (r != Result::ok) return spiList ? spiStatusOf(r) : deviceStatusOf(r);
    // A chip without a location id cannot be opened by one: left out.
    std::erase_if(chips, [](const ListedChip &c) { return !c.locationA || !c.locationB; });
    (spiList ? spiList_ : deviceList_) = std::move(chips);
    return 0;
}

// On entry *spi chooses the list to search, and it is not changed. On success *which tells which
// of the chip's two location ids matched. The pointer refers into the stored list and is good
// until that list is next refreshed; on null, *which has no meaning.
const ListedChip *FtdiBackend::findLocation(Word locationId, Interface *which, bool *spi) {
    auto look = [&](const std::vector<ListedChip> &list) -> const ListedChip * {
        for (const ListedChip &c : list) {
            if (c.locationA == locationId) {
                *which = Interface::a;
                return &c;
            }
            if (c.locationB == locationId) {
                *which = Interface::b;
                return &c;
            }
        }
        return nullptr;
    };
    const std::vector<ListedChip> &list = *spi ? spiList_ : deviceList_;
    if (const ListedChip *c = look(list)) return c;
    // Opened without a fresh list (or after a re-plug): look once more.
    if (refresh(*spi) != 0) return nullptr;
    return look(*spi ? spiList_ : deviceList_);
}

// ---- handles ----------------------------------------------------------------

Result FtdiBackend::openShared(const ListedChip &chip, Interface which,
                               std::shared_ptr<OpenChannel> &out, bool *fresh) {
    *fresh = false;
    // Entries whose last handle has gone are swept here, on the next open, which keeps the list
    // from growing with each open and close.
    std::erase_if(openChannels_, [](const std::weak_ptr<OpenChannel> &w) { return w.expired(); });
    // The same interface opened again shares the existing channel and leaves *fresh false, which
    // tells openByLocation not to reset it under the handle already using it.
    for (const auto &w : openChannels_) {
        auto ch = w.lock();
        if (ch && ch->channel && isDevice(*ch, chip.info, which)) {
            out = ch;
            return Result::ok;
        }
    }
    auto ch = std::make_shared<OpenChannel>();
    ch->path = chip.info.path;
    ch->address = chip.info.address;
    ch->which = which;
    ch->isH = chip.info.release == releaseH;
    Result r = transport_.open(chip.info.path, which, ch->channel);
    // A transport that reports success without giving a channel is treated as an I/O error, so
    // callers can use the channel without a null check after an ok result.
    if (r != Result::ok || !ch->channel) {
        lastError_ = transport_.lastError();
        ch->channel.reset();
        return r != Result::ok ? r : Result::ioError;
    }
    ch->packetSize = ch->channel->packetSize();
    ch->withStatusBytes = ch->channel->packetsWithStatusBytes();
    // A packet must have room for data beyond its two status bytes. A size of 2 would make
    // rawCapacityFor divide by zero, and 1 would make its subtraction wrap.
    if (ch->withStatusBytes && ch->packetSize <= statusBytes) return Result::ioError;
    // Only a weak reference is kept, so this list does not hold the interface open: the caller has
    // to store the shared pointer in a handle.
    openChannels_.push_back(ch);
    out = std::move(ch);
    *fresh = true;
    return Result::ok;
}

Word FtdiBackend::newHandle(std::shared_ptr<OpenChannel> channel, bool spi) {
    while (nextHandle_ == 0 || handles_.count(nextHandle_)) ++nextHandle_;
    // Zero is skipped because channelOf takes a zero device handle as no handle. Numbers still in
    // use are skipped too, so after the counter wraps a new handle cannot replace a live one.
    const Word h = nextHandle_++;
    handles_[h] = HandleEntry{std::move(channel), spi};
    return h;
}

// The pointer is borrowed from the handle entry and is valid until that handle is released. With
// spiOnly a handle from openByLocation is refused; without it both kinds are accepted.
FtdiBackend::OpenChannel *FtdiBackend::channelOf(Word handle, bool spiOnly) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    if (spiOnly && !it->second.spi) return nullptr;
    return it->second.channel.get();
}

FtdiBackend::OpenChannel *FtdiBackend::channelOf(DeviceHandle handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Checked before narrowing: on a 64-bit host 0x100000001 would otherwise become 1 and reach
    // someone else's handle.
    if (value == 0 || value > 0xFFFFFFFFu) return nullptr;
    return channelOf(Word(value), false);
}

Status FtdiBackend::releaseHandle(Word handle, bool spiOnly) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || (spiOnly && !it->second.spi)) return spi_status::invalidHandle;
    // The reference is moved out before the entry is erased, so a use count of 1 below means no
    // other handle shares the channel. The weak entries in openChannels_ do not count.
    std::shared_ptr<OpenChannel> ch = std::move(it->second.channel);
    handles_.erase(it);
    if (ch.use_count() == 1 && ch->channel) {
        // The last handle of the channel: close it now and report the outcome.
        ch->channel->cancelReads();
        // Closing here and not in the destructor lets the result reach the caller. The handle is
        // already gone by now, so it is invalid afterwards even when the close fails.
        Result r = ch->channel->close();
        if (r != Result::ok) lastError_ = ch->channel->lastError();
        ch->channel.reset();
        return r == Result::ok ? 0 : device_status::ioError;
    }
    return 0;
}

// ---- SPI engine ---------------------------------------------------------------

Status FtdiBackend::countDevices(Word *count) {
    if (!count) return spi_status::nullBufferPointer;
    Status s = refresh(true);
    if (s != 0) return s;
    Word n = 0;
    // A chip with MPSSE on both channels counts twice: one such chip and one without it give 3.
    // getDeviceNameAndLocation numbers the channels by the same rule.
    for (const ListedChip &c : spiList_) n += c.mpsseOnB ? 2 : 1;
    *count = n;
    return 0;
}

Status FtdiBackend::getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                             Word *locationId) {
    if (!name) return spi_status::nullDeviceNameBuffer;
    if (!locationId) return spi_status::nullBufferPointer;
    Word i = 0;
    // Walks the list left by the last refresh without making a new one, so indexes stay in step
    // with the count the caller was given. With a two-channel chip listed before a one-channel
    // one, index 0 is the first chip's A, 1 its B and 2 the second chip's A.
    for (const ListedChip &c : spiList_) {
        for (int k = 0; k < (c.mpsseOnB ? 2 : 1); ++k, ++i) {
            if (i != index) continue;
            const std::string &n = k == 0 ? c.nameA : c.nameB;
            // The size must include the closing zero: "Dual RS232 A" has 12 characters and needs a
            // buffer of 13. Nothing is written when it does not fit.
            if (nameSize < n.size() + 1) return spi_status::deviceNameBufferTooSmall;
            std::memcpy(name, n.c_str(), n.size() + 1);
            *locationId = k == 0 ? *c.locationA : *c.locationB;
            return 0;
        }
    }
    return spi_status::invalidDeviceNameIndex;
}

Status FtdiBackend::openByNameAndLocation(const char *name, Word locationId, Word *handle) {
    if (!name) return spi_status::invalidDeviceName;
    if (!handle) return spi_status::nullBufferPointer;
    Interface which{};
    bool spi = true;
    const ListedChip *chip = findLocation(locationId, &which, &spi);
    // Channel B of a chip without MPSSE there has a location id in the list, but it cannot run the
    // SPI engine and is refused as if unknown.
    if (!chip || (which == Interface::b && !chip->mpsseOnB)) return spi_status::invalidLocationId;
    if ((which == Interface::a ? chip->nameA : chip->nameB) != name)
        return spi_status::invalidDeviceName;
    std::shared_ptr<OpenChannel> ch;
    bool fresh = false;
    Result r = openShared(*chip, which, ch, &fresh);
    if (r != Result::ok) return spiStatusOf(r);
    // A channel another SPI handle already started keeps its divisor and pin levels. If the start
    // of a new one fails, the return drops the last reference, which closes it again.
    if (!ch->mpsse) {
        Status s = startMpsse(*ch);
        if (s != 0) return s;
    }
    *handle = newHandle(std::move(ch), true);
    return 0;
}

// Shared with the device side, releaseHandle reports a failed close with the device status; it is
// translated here so SPI callers see their own code.
Status FtdiBackend::closeChannel(Word handle) {
    Status s = releaseHandle(handle, false);
    return s == device_status::ioError ? spi_status::ioError : s;
}

// The low byte comes from the stored chip-select levels and a default start condition, the high
// byte from what setUpperPins last sent, so a new initChannel brings back the pins the caller
// chose.
void FtdiBackend::appendPinsAtRest(mpsse::Bytes &cmd, const OpenChannel &ch) const {
    mpsse::appendLow(cmd, lowIdle(ch.chipSelects, SpiStartCondition{}));
    mpsse::put(cmd, {mpsse::setHighByte, ch.highValue, ch.highDirections});
}

Result FtdiBackend::sendCommands(OpenChannel &ch, const mpsse::Bytes &bytes) {
    std::size_t written = 0;
    Result r = bulkWrite(ch, bytes.data(), bytes.size(), &written);
    // A short write counts as a failure even when the transport reports success: the command
    // processor would take the next bytes sent as the rest of the cut command.
    if (r == Result::ok && written != bytes.size()) r = Result::ioError;
    return r;
}

// Collects data over as many reads as it takes to reach count bytes, under one deadline. Out is
// written only when the full answer has arrived, so a failure leaves it untouched.
Result FtdiBackend::readAnswer(OpenChannel &ch, std::uint8_t *out, std::size_t count) {
    const std::uint64_t deadline = clock_.nowMs() + answerTimeoutMs;
    std::vector<std::uint8_t> data;
    while (data.size() < count) {
        // The room shrinks to what is still missing but stays whole packets: one missing byte with
        // 512-byte packets still asks for 512 raw bytes.
        const std::size_t capacity = rawCapacityFor(count - data.size(), ch.framing());
        ch.raw.resize(capacity);
        const std::uint64_t before = clock_.nowMs();
        std::size_t got = 0;
        Result r = bulkRead(ch, ch.raw.data(), capacity, &got);
        const std::size_t had = data.size();
        bool overrun = false;
        if (!appendPacketData(ch.raw.data(), got, ch.framing(), data, &overrun)) {
            lastError_ = "a packet too short for its status bytes";
            return Result::ioError;
        }
        // A time-out of a single read is not the end: its bytes were kept above, and the loop goes
        // on until the deadline.
        if (r != Result::ok && r != Result::timeout) return r;
        if (data.size() > count) {
            // More than was asked for: the command stream is out of step.
            lastError_ = "the chip answered more bytes than were asked for";
            return Result::ioError;
        }
        if (data.size() == count) break;
        if (clock_.nowMs() >= deadline) {
            lastError_ = "no answer from the command processor in time";
            return Result::timeout;
        }
        // A read that came back at once with nothing still lets time pass,
        // so the deadline is reached whatever the transport does.
        if (data.size() == had && clock_.nowMs() == before) clock_.sleepMs(1);
    }
    std::memcpy(out, data.data(), count);
    return Result::ok;
}

// Brings the command stream back into step after a failed exchange. The purge drops what is
// queued, then two different bad opcodes are sent, and finding both echoes in a row shows that
// older answers have passed.
Result FtdiBackend::resync(OpenChannel &ch) {
    Result r = control(ch, [](Channel &c) { return c.purge(true, true); });
    if (r != Result::ok) return r;
    const mpsse::Bytes probe{mpsse::syncProbe, mpsse::secondSyncProbe, mpsse::sendImmediate};
    r = sendCommands(ch, probe);
    if (r != Result::ok) return r;
    // What a late answer still brings comes first; the two echoes end it.
    const std::uint8_t echoes[] = {mpsse::badCommand, mpsse::syncProbe, mpsse::badCommand,
                                   mpsse::secondSyncProbe};
    const std::uint64_t deadline = clock_.nowMs() + answerTimeoutMs;
    std::vector<std::uint8_t> seen;
    for (;;) {
        const std::size_t capacity = rawCapacityFor(sizeof echoes, ch.framing());
        ch.raw.resize(capacity);
        const std::uint64_t before = clock_.nowMs();
        std::size_t got = 0;
        r = bulkRead(ch, ch.raw.data(), capacity, &got);
        const std::size_t had = seen.size();
        bool overrun = false;
        if (!appendPacketData(ch.raw.data(), got, ch.framing(), seen, &overrun)) {
            lastError_ = "a packet too short for its status bytes";
            return Result::ioError;
        }
        if (r != Result::ok && r != Result::timeout) return r;
        // Searching the kept tail together with the new bytes finds the four echo bytes even when
        // they are split over two reads. At most three old bytes are carried over, since four that
        // did not match cannot be the start of a later match.
        if (std::search(seen.begin(), seen.end(), std::begin(echoes), std::end(echoes)) !=
            seen.end())
            return Result::ok;
        // Only the last bytes can begin the echoes.
        if (seen.size() >= sizeof echoes)
            seen.erase(seen.begin(), seen.end() - std::ptrdiff_t(sizeof echoes - 1));
        if (clock_.nowMs() >= deadline) return Result::timeout;
        if (seen.size() == had && clock_.nowMs() == before) clock_.sleepMs(1);
    }
}

Status FtdiBackend::afterFailure(OpenChannel &ch, Result r, Status timeoutStatus) {
    // The failure's own message is the one to report, not the resync's.
    const std::string message = lastError_;
    // The resync's own result is ignored, as the call has failed either way. A disconnected chip
    // is not tried, since there is nothing left to answer.
    if (r != Result::disconnected) resync(ch);
    lastError_ = message;
    // A time-out gets the status the caller chose, while other failures go through the common
    // mapping.
    return r == Result::timeout ? timeoutStatus : spiStatusOf(r);
}

Status FtdiBackend::startMpsse(OpenChannel &ch) {
    // The mode is set to reset before MPSSE, so the command processor starts afresh whatever mode
    // the interface was in.
    Result r = control(ch, [](Channel &c) { return c.setBitMode(0, BitMode::reset); });
    if (r == Result::ok)
        r = control(ch, [](Channel &c) { return c.setBitMode(0, BitMode::mpsse); });
    if (r == Result::ok) {
        const std::uint8_t latency = mpsseLatencyMs;
        r = control(ch, [latency](Channel &c) { return c.setLatencyTimer(latency); });
    }
    // Purged after the mode change, so bytes from the earlier mode do not come ahead of the echo,
    // where they would fail the check below.
    if (r == Result::ok) r = control(ch, [](Channel &c) { return c.purge(true, true); });
    if (r != Result::ok) return spiStatusOf(r);

    // A bad opcode must come back as 0xFA and itself: the chip is parsing
    // commands from the start of the stream. Then loopback off and the
    // pins at rest.
    mpsse::Bytes cmd{mpsse::syncProbe, mpsse::loopbackOff};
    if (ch.isH) cmd.push_back(mpsse::divideBy5On);
    appendPinsAtRest(cmd, ch);
    // Only the bad opcode produces an answer, so exactly two bytes are expected. No send-immediate
    // is sent, so they arrive when the latency timer set above runs out.
    r = sendCommands(ch, cmd);
    if (r != Result::ok) return spiStatusOf(r);
    std::uint8_t echo[2] = {};
    r = readAnswer(ch, echo, 2);
    if (r == Result::timeout) return spi_status::failedToSynchronizeMpsse;
    if (r != Result::ok) return spiStatusOf(r);
    if (echo[0] != mpsse::badCommand || echo[1] != mpsse::syncProbe) {
        lastError_ = "the command processor did not echo the bad opcode";
        return spi_status::failedToSynchronizeMpsse;
    }
    // Set last, so after any failure above the channel is still marked as not started and a later
    // open runs the whole sequence again.
    ch.mpsse = true;
    return 0;
}

Status FtdiBackend::initChannel(Word handle, Word clockDivisor) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    if (clockDivisor > 0xFFFF) return spi_status::invalidClockDivisor;
    mpsse::Bytes cmd{mpsse::loopbackOff};
    // The H chip's clock is divided by five so that a divisor gives the same frequency as on the
    // older chips. setClockDivisor does not send this again and relies on it having been set.
    if (ch->isH) cmd.push_back(mpsse::divideBy5On);
    // The divisor goes low byte first: 0x0102 is sent as 0x02, 0x01. The check above keeps it
    // within these two bytes.
    mpsse::put(cmd, {mpsse::setDivisor, std::uint8_t(clockDivisor & 0xFF),
                           std::uint8_t(clockDivisor >> 8)});
    appendPinsAtRest(cmd, *ch);
    return spiStatusOf(sendCommands(*ch, cmd));
}

Status FtdiBackend::setClockDivisor(Word handle, Word clockDivisor, Word *frequency) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    if (clockDivisor > 0xFFFF) return spi_status::invalidClockDivisor;
    const mpsse::Bytes cmd{mpsse::setDivisor, std::uint8_t(clockDivisor & 0xFF),
                           std::uint8_t(clockDivisor >> 8)};
    Status s = spiStatusOf(sendCommands(*ch, cmd));
    // A divisor of 0 gives the base clock itself and 5 a sixth of it, rounded down to whole hertz.
    // The frequency is calculated, not measured, and is written only after the command was sent;
    // the pointer may be null.
    if (s == 0 && frequency) *frequency = mpsse::baseClockHz / (clockDivisor + 1);
    return s;
}

Status FtdiBackend::setUpperPins(Word handle, const ChipSelectLevels *chipSelects,
                                 const UpperPinSettings *pins) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    if (!chipSelects || !pins) return spi_status::nullBufferPointer;
    // Levels and pins are prepared in locals and stored in the channel after the write succeeded,
    // so a failed call does not change what later transactions take as the pins at rest.
    ChipSelectLevels levels = *chipSelects;
    std::uint8_t value = 0, dirs = 0;
    for (unsigned k = 0; k < 4; ++k) {
        // One bit per pin, with pin 0 lowest: pins 0 and 2 as outputs give directions 0x05. A
        // level is recorded for an input pin as well.
        if (pins->pin[k].direction) dirs |= std::uint8_t(1u << k);
        if (pins->pin[k].level) value |= std::uint8_t(1u << k);
    }
    mpsse::Bytes cmd;
    mpsse::appendLow(cmd, lowIdle(levels, SpiStartCondition{}));
    mpsse::put(cmd, {mpsse::setHighByte, value, dirs});
    Status s = spiStatusOf(sendCommands(*ch, cmd));
    if (s == 0) {
        ch->chipSelects = levels;
        ch->highValue = value;
        ch->highDirections = dirs;
    }
    return s;
}

Status FtdiBackend::readUpperPins(Word handle, UpperPinLevels *levels) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    if (!levels) return spi_status::nullBufferPointer;
    // Send-immediate makes the chip return the single answer byte at once and not wait for its
    // latency timer.
    Result r = sendCommands(*ch, {mpsse::readHighByte, mpsse::sendImmediate});
    std::uint8_t pins = 0;
    if (r == Result::ok) r = readAnswer(*ch, &pins, 1);
    if (r != Result::ok) return afterFailure(*ch, r, spi_status::failedToCompleteCommand);
    // The upper four bits of the port are dropped: a reading of 0x0A gives levels 0, 1, 0, 1 for
    // pins 0 to 3.
    for (unsigned k = 0; k < 4; ++k) levels->level[k] = (pins >> k) & 1u;
    return 0;
}

namespace {

// The framing both transactions share: pins at rest, the chip-select line
// driven away from its idle level, the control bits. The wait and pin-state
// records are all zero in every use and ask for nothing.
Status beginTransaction(mpsse::Bytes &cmd, std::uint8_t idle, const SpiStartCondition &start,
                        const mpsse::ShiftMode &writeMode, Word controlBitCount,
                        const std::uint8_t *controlBytes, Word controlByteCount) {
    // The line number is checked before it is turned into a pin, since there are five chip-select
    // lines, 0 to 4. The checks here append nothing, so a refused transaction leaves cmd empty.
    if (start.chipSelectLine > 4) return spi_status::failedToCompleteCommand;
    // At least one control bit is required and the bytes must hold them all: 10 bits need 2
    // control bytes, and with 1 the limit is 8.
    if (controlBitCount == 0 || controlBitCount > controlByteCount * 8u)
        return spi_status::invalidBitCount;
    if (!controlBytes) return spi_status::nullBufferPointer;
    const std::uint8_t line = mpsse::chipSelectPin(start.chipSelectLine);
    // The start condition's chip-select level is the line's level at rest.
    idle = start.chipSelectLevel ? std::uint8_t(idle | line) : std::uint8_t(idle & ~line);
    // The rest state is sent first so clock and data are at their start levels before the chip is
    // selected. The second command differs in the chip-select bit alone: XOR takes a line idling
    // high to low and one idling low to high.
    mpsse::appendLow(cmd, idle);
    mpsse::appendLow(cmd, std::uint8_t(idle ^ line));
    mpsse::appendWrite(cmd, writeMode, controlBytes, controlBitCount);
    return 0;
}

}  // namespace

Status FtdiBackend::writeTransaction(Word handle, const SpiStartCondition *start,
                                     Word writeBitOrder, Word writeClockEdge,
                                     Word controlBitCount, const std::uint8_t *controlBytes,
                                     Word controlByteCount, Word dataFlag, Word dataBitCount,
                                     const std::uint8_t *dataBytes, Word dataByteCount,
                                     const SpiWaitForWrite *, const UpperPinStates *) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    if (!start) return spi_status::nullBufferPointer;
    // The second value is the edge for writing and the third the one for reading; a write does not
    // sample data, so the third has no effect here.
    const mpsse::ShiftMode mode{writeBitOrder == 1, writeClockEdge == 1, true};
    std::uint8_t idle = lowIdle(ch->chipSelects, *start);
    // The whole transaction is built in one buffer and sent with one write, so a parameter found
    // invalid along the way leaves the chip's pins as they were.
    mpsse::Bytes cmd;
    Status s = beginTransaction(cmd, idle, *start, mode, controlBitCount, controlBytes,
                                controlByteCount);
    if (s != 0) return s;
    // Data bits follow the control bits with the chip still selected. When dataFlag is zero, the
    // data arguments are not looked at and may be null.
    if (dataFlag) {
        if (dataBitCount == 0 || dataBitCount > dataByteCount * 8u)
            return spi_status::invalidBitCount;
        if (!dataBytes) return spi_status::nullBufferPointer;
        mpsse::appendWrite(cmd, mode, dataBytes, dataBitCount);
    }
    // beginTransaction got idle by value, so its correction for the chip-select level is made
    // again here. Without it the closing command could leave the line selected when the start
    // condition and the stored levels differ.
    const std::uint8_t line = mpsse::chipSelectPin(start->chipSelectLine);
    idle = start->chipSelectLevel ? std::uint8_t(idle | line) : std::uint8_t(idle & ~line);
    mpsse::appendLow(cmd, idle);
    return spiStatusOf(sendCommands(*ch, cmd));
}

Status FtdiBackend::readTransaction(Word handle, const SpiStartCondition *start,
                                    Word writeBitOrder, Word writeClockEdge,
                                    Word controlBitCount, const std::uint8_t *controlBytes,
                                    Word controlByteCount, Word readBitOrder,
                                    Word readClockEdge, Word dataBitCount,
                                    std::uint8_t *dataBytes, Word *byteCount,
                                    const UpperPinStates *) {
    OpenChannel *ch = channelOf(handle, true);
    if (!ch) return spi_status::invalidHandle;
    // There is no size argument for dataBytes: the caller must provide room for
    // answerBytes(dataBitCount) bytes.
    if (!start || !dataBytes) return spi_status::nullBufferPointer;
    if (dataBitCount == 0 || dataBitCount > 8u * mpsse::maxShiftBytes)
        return spi_status::invalidBitCount;
    const mpsse::ShiftMode writeMode{writeBitOrder == 1, writeClockEdge == 1, true};
    // The mirror of the write mode: here the third value, the reading edge, counts, and the
    // writing edge is left false.
    const mpsse::ShiftMode readMode{readBitOrder == 1, false, readClockEdge == 1};
    std::uint8_t idle = lowIdle(ch->chipSelects, *start);
    mpsse::Bytes cmd;
    Status s = beginTransaction(cmd, idle, *start, writeMode, controlBitCount, controlBytes,
                                controlByteCount);
    if (s != 0) return s;
    mpsse::appendRead(cmd, readMode, dataBitCount);
    const std::uint8_t line = mpsse::chipSelectPin(start->chipSelectLine);
    idle = start->chipSelectLevel ? std::uint8_t(idle | line) : std::uint8_t(idle & ~line);
    mpsse::appendLow(cmd, idle);
    // Follows the command that deselects the chip, so the pins are back at rest before the answer
    // is flushed to the host.
    cmd.push_back(mpsse::sendImmediate);
    Result r = sendCommands(*ch, cmd);
    const std::size_t n = mpsse::answerBytes(dataBitCount);
    // The answer is received and aligned in a buffer of its own, so dataBytes and byteCount stay
    // untouched when the read fails.
    std::vector<std::uint8_t> answer(n);
    if (r == Result::ok) r = readAnswer(*ch, answer.data(), n);
    // A failed read may leave its answer still on the way; afterFailure resyncs so those bytes are
    // not taken for the next command's answer.
    if (r != Result::ok) return afterFailure(*ch, r, spi_status::failedToCompleteCommand);
    mpsse::alignAnswer(answer.data(), readMode, dataBitCount);
    std::memcpy(dataBytes, answer.data(), n);
    if (byteCount) *byteCount = Word(n);
    return 0;
}

// ---- USB device -----------------------------------------------------------------

Status FtdiBackend::buildDeviceList(Word *count) {
    if (!count) return device_status::invalidParameter;
    // Refreshes the device list alone; the SPI list and its indexes stay as they were. Both
    // channels of a chip count here, with or without MPSSE on B.
    Status s = refresh(false);
    if (s != 0) return s;
    *count = Word(deviceList_.size() * 2);
    return 0;
}

Status FtdiBackend::fetchDeviceList(DeviceRecord *records, Word *count) {
    if (!records || !count) return device_status::invalidParameter;
    // Every chip's first channel, then every second channel: the order the
    // board search pairs channels by.
    const Word total = Word(deviceList_.size() * 2);
    // The caller's count is the room in records on entry and the number filled on return. With an
    // empty list n is 0, so the modulo by the list size below is not reached.
    const Word n = std::min(*count, total);
    for (Word i = 0; i < n; ++i) {
        // With two chips, records 0 and 1 are their A channels and 2 and 3 their B channels:
        // record 3 gives 3 % 2 = 1, the second chip.
        const std::size_t chipIndex = i % deviceList_.size();
        const bool second = i >= deviceList_.size();
        const ListedChip &c = deviceList_[chipIndex];
        DeviceRecord &rec = records[i];
        std::memset(rec.bytes, 0, sizeof rec.bytes);
        // Both ids can be dereferenced because refresh leaves out chips that lack one.
        const Word location = second ? *c.locationB : *c.locationA;
        // Covers channels opened through either interface, SPI or device, but only those of this
        // backend.
        bool open = false;
        for (const auto &w : openChannels_)
            if (auto ch = w.lock();
                ch && ch->channel && isDevice(*ch, c.info, second ? Interface::b : Interface::a))
                open = true;
        rec.setField(0, (open ? 1u : 0u) | (c.type == typeCodeH ? 2u : 0u));
        rec.setField(4, c.type);
        // The vendor id takes the upper half: vendor 0x1234 with product 0x5678 is stored as
        // 0x12345678.
        rec.setField(8, Word(c.info.vendorId) << 16 | c.info.productId);
        rec.setField(12, location);
        // A chip without a serial number keeps an empty field: a lone channel letter would look
        // like a serial number shared by all such chips.
        putText(rec.bytes + 16, 16, c.info.serial.empty() ? "" : c.info.serial + (second ? "B" : "A"));
        putText(rec.bytes + 32, 64, second ? c.nameB : c.nameA);
    }
    *count = n;
    return 0;
}

Status FtdiBackend::openByLocation(Word locationId, Word openMode, DeviceHandle *handle) {
    if (!handle) return device_status::invalidParameter;
    if (openMode != openByLocationMode) return device_status::invalidParameter;
    Interface which{};
    bool spi = false;
    const ListedChip *chip = findLocation(locationId, &which, &spi);
    if (!chip) return device_status::deviceNotFound;
    std::shared_ptr<OpenChannel> ch;
    bool fresh = false;
    Result r = openShared(*chip, which, ch, &fresh);
    if (r != Result::ok) return deviceStatusOf(r);
    if (fresh) {
        // Newly opened: whatever mode another program left the interface
        // in, it is back in the mode its EEPROM sets (the FIFO on B).
        r = control(*ch, [](Channel &c) { return c.setBitMode(0, BitMode::reset); });
        if (r == Result::ok) {
            const std::uint8_t latency = fifoLatencyMs;
            r = control(*ch, [latency](Channel &c) { return c.setLatencyTimer(latency); });
        }
        // Returning before a handle exists drops the only reference to the new channel, which
        // closes it.
        if (r != Result::ok) return deviceStatusOf(r);
    }
    *handle = deviceHandleOf(newHandle(std::move(ch), false));
    return 0;
}

Status FtdiBackend::setTimeouts(DeviceHandle handle, Word readMs, Word writeMs) {
    OpenChannel *ch = channelOf(handle);
    if (!ch) return device_status::invalidHandle;
    // 0 would mean no bound at all; every transfer here has one.
    const std::uint32_t r = readMs ? std::min<Word>(readMs, 60000) : defaultTimeoutMs;
    // Values above a minute are cut to 60000 ms and 0 becomes the default of 5000, so 90000 gives
    // 60000.
    const std::uint32_t w = writeMs ? std::min<Word>(writeMs, 60000) : defaultTimeoutMs;
    // Host-side bounds, no request to the chip: not counted. Reads already
    // in flight keep theirs; nothing received is dropped.
    Result res = kept(*ch, ch->channel->setTimeouts(r, w));
    if (res != Result::ok) return deviceStatusOf(res);
    // Stored only once the channel has accepted them, so the deadline read works out matches the
    // bound the transport uses.
    ch->readTimeoutMs = r;
    ch->writeTimeoutMs = w;
    return 0;
}

Status FtdiBackend::write(DeviceHandle handle, const void *buffer, Word count, Word *written) {
    OpenChannel *ch = channelOf(handle);
    if (!ch) return device_status::invalidHandle;
    if (!written || (!buffer && count > 0)) return device_status::invalidParameter;
    *written = 0;
    // An empty write succeeds without a transfer, so a null buffer does not reach the channel.
    if (count == 0) return 0;
    std::size_t n = 0;
    Result r = bulkWrite(*ch, static_cast<const std::uint8_t *>(buffer), count, &n);
    *written = Word(n);
    // A time-out is no failure: the count says what went.
    return r == Result::timeout ? 0 : deviceStatusOf(r);
}

Result FtdiBackend::dropFifoReads(OpenChannel &ch) {
    // The buffered bytes are dropped even when cancelling fails. The read position is cleared with
    // the buffer, as buffered() would wrap if fifoAt were beyond its end.
    Result r = kept(ch, ch.channel->cancelReads());
    ch.fifo.clear();
    ch.fifoAt = 0;
    return r;
}

// Returns ok once want bytes are buffered, or a time-out at the deadline with whatever came in. It
// does not remove anything: read takes the bytes out by moving fifoAt.
Result FtdiBackend::fillFifo(OpenChannel &ch, std::size_t want, std::uint64_t deadline) {
    const std::size_t capacity = ch.packetSize * fifoPacketsPerRead;
    ch.raw.resize(capacity);
    while (ch.buffered() < want) {
        // Without status bytes the driver reads ahead by itself: one read of
        // what is still missing keeps the wire busy.
        while (ch.withStatusBytes && ch.channel->readsInFlight() < fifoReadsInFlight) {
            // Topped up before each reap, so finished reads are replaced and the chip keeps having
            // somewhere to send its data.
            Result r = submitRead(ch, capacity);
            if (r != Result::ok) return r;
        }
        const std::uint64_t before = clock_.nowMs();
        const std::size_t had = ch.buffered();
        std::size_t got = 0;
        // A reaped read may bring more than is wanted, and the surplus stays buffered for the next
        // call. The direct read asks for no more than is missing.
        Result r = ch.withStatusBytes
                       ? reapRead(ch, ch.raw.data(), capacity, &got)
                       : bulkRead(ch, ch.raw.data(), std::min(capacity, want - had), &got);
        // Bytes already handed out are removed once they make up half the buffer, so the cost of
        // moving the rest stays small against the bytes consumed. With 1000 bytes and fifoAt at
        // 500, the last 500 move to the front.
        if (ch.fifoAt > 0 && ch.fifoAt >= ch.fifo.size() / 2) {
            ch.fifo.erase(ch.fifo.begin(), ch.fifo.begin() + std::ptrdiff_t(ch.fifoAt));
            ch.fifoAt = 0;
        }
        bool overrun = false;
        if (!appendPacketData(ch.raw.data(), got, ch.framing(), ch.fifo, &overrun)) {
            lastError_ = "a packet too short for its status bytes";
            return Result::ioError;
        }
        if (overrun) {
            lastError_ = "the chip's buffer overran: samples were lost";
            return Result::ioError;
        }
        if (r != Result::ok && r != Result::timeout) return r;
        if (ch.buffered() >= want) break;
        // Tested after the transfer's bytes were added, so data that arrives right at the deadline
        // still counts.
        if (clock_.nowMs() >= deadline) return Result::timeout;
        if (ch.buffered() == had && clock_.nowMs() == before) clock_.sleepMs(1);
    }
    return Result::ok;
}

Status FtdiBackend::read(DeviceHandle handle, void *buffer, Word count, Word *read) {
    OpenChannel *ch = channelOf(handle);
    if (!ch) return device_status::invalidHandle;
    if (!read || (!buffer && count > 0)) return device_status::invalidParameter;
    *read = 0;
    if (count == 0) return 0;
    // Reads stay in flight between calls, so the chip's buffer keeps
    // draining while the caller handles this block.
    const std::uint64_t deadline = clock_.nowMs() + ch->readTimeoutMs;
    Result r = fillFifo(*ch, count, deadline);
    // Bytes that arrived before a failure or time-out are still handed out, and *read gives their
    // number even when the status is an error.
    const std::size_t n = std::min<std::size_t>(count, ch->buffered());
    // Nothing buffered may mean no buffer at all: memcpy takes no null source.
    if (n > 0) std::memcpy(buffer, ch->fifo.data() + ch->fifoAt, n);
    ch->fifoAt += n;
    *read = Word(n);
    if (r == Result::timeout) return 0;  // fewer bytes than asked: the count says so
    if (r != Result::ok) {
        // After an error the stream has a gap, so queued reads and leftover bytes go; the next
        // read starts with new transfers and does not join data across the gap.
        dropFifoReads(*ch);
        return deviceStatusOf(r);
    }
    return 0;
}

Status FtdiBackend::purge(DeviceHandle handle, Word mask) {
    OpenChannel *ch = channelOf(handle);
    if (!ch) return device_status::invalidHandle;
    if (mask & ~purgeReceiveAndTransmit) return device_status::invalidParameter;
    // Bit 0 is the receive side, from the chip, and bit 1 the transmit side. A mask of 0 succeeds
    // without a request.
    const bool fromChip = mask & 1u, toChip = mask & 2u;
    if (!fromChip && !toChip) return 0;
    if (fromChip) {
        // The host's reads and buffer go before the chip is purged; otherwise bytes received
        // earlier would be returned by the next read as if they came after the purge.
        Result r = dropFifoReads(*ch);
        if (r != Result::ok) return deviceStatusOf(r);
    }
    return deviceStatusOf(
        control(*ch, [fromChip, toChip](Channel &c) { return c.purge(fromChip, toChip); }));
}

Status FtdiBackend::close(DeviceHandle handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // The same range check as in channelOf, needed here because releaseHandle takes the narrowed
    // number.
    if (value == 0 || value > 0xFFFFFFFFu) return device_status::invalidHandle;
    return releaseHandle(Word(value), false);
}

Status FtdiBackend::readUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                                   Word *read) {
    OpenChannel *ch = channelOf(handle);
    if (!ch) return device_status::invalidHandle;
    if (!read || (!buffer && size > 0)) return device_status::invalidParameter;
    *read = 0;
    std::vector<std::uint8_t> image;
    Result r = control(*ch, [&image](Channel &c) { return c.readEeprom(image); });
    // The status is the same for all failures of this read; the transport's own reason is kept in
    // lastError_.
    if (r != Result::ok) return device_status::eepromReadFailed;
    const UserArea area = findUserArea(image);
    if (area.image == EepromImage::blank) {
        lastError_ = "the EEPROM is blank";
        return device_status::eepromNotProgrammed;
    }
    if (area.image == EepromImage::invalid) {
        lastError_ = "the EEPROM holds no valid layout";
        return device_status::eepromNotProgrammed;
    }
    // For a 256-byte image whose strings end at byte 96, the area is 254 - 96 = 158 bytes, and a
    // size of 100 returns the first 100. A programmed chip with no free words succeeds with 0
    // bytes.
    const std::size_t n = std::min<std::size_t>(size, area.size);
    if (n > 0) std::memcpy(buffer, image.data() + area.begin, n);  // buffer may be null for 0
    *read = Word(n);
    return 0;
}

}  // namespace omra::usb::ftdi

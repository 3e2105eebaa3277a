// The chip emulator: the simulated bench's chips behind the FTDI transport.
#include "sim/ftdi_emulator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace omra::sim {

using ftdi::Result;

// Plays dual-channel FTDI chips on top of a simulated bench. Host calls on an EmulatedChannel act
// on the Port it shares with the emulator; in MPSSE mode written bytes go through an engine that
// calls back into the Port, which runs the matching pin, clock and SPI operations on the bench.
// Answers and FIFO bytes gather in the port's tx buffer and leave through transfer() as packets
// headed by two status bytes. Time is the bench's virtual clock, advanced by the calls themselves.
// Mode and buffers belong to the Port, so they outlast a closed channel, while a replug swaps in
// new ports.
void appendPackets(std::vector<std::uint8_t> &out, const std::uint8_t *payload, std::size_t count,
                   std::size_t packetSize, std::uint8_t lineStatus) {
    const std::size_t room = packetSize - 2;
    std::size_t at = 0;
    // The body runs at least once, so an empty payload still yields one packet of two status
    // bytes. With 64-byte packets, 100 payload bytes go out as 62 and 38, 104 bytes in all.
    do {
        const std::size_t n = std::min(room, count - at);
        out.push_back(modemStatusIdle);
        out.push_back(lineStatus);
        out.insert(out.end(), payload + at, payload + at + n);
        at += n;
    } while (at < count);
}

namespace {

// The largest time value, so an event that will not happen loses every std::min against one that
// will.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// count bits from bit first of an MSB-first packed stream, packed again.
std::vector<std::uint8_t> bitSlice(const std::vector<std::uint8_t> &bits, Word first, Word count) {
    // Rounded up to whole bytes and zeroed, so the unused low bits of the last byte stay 0. Four
    // bits from bit 4 of 0xA5 give 0x50. The caller keeps first + count within the stream.
    std::vector<std::uint8_t> out((count + 7) / 8, 0);
    for (Word i = 0; i < count; ++i) {
        const Word k = first + i;
        if (bits[k / 8] & (0x80 >> (k % 8))) out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
    }
    return out;
}

}  // namespace

// One channel of one chip: what the chip keeps whether or not a host has it open.
struct FtdiEmulator::Port : MpsseTarget {
    // Not owned. Chip and bench are reached through it, so the emulator must outlive the channels
    // opened on it.
    FtdiEmulator *emu = nullptr;
    std::size_t chip = 0;
    int iface = 0;
    std::size_t packetSize = 64;

    // One channel at a time holds the port: open() answers busy while this is set, and close()
    // clears it.
    bool claimed = false;
    bool gone = false;  // the device this port belonged to was unplugged and replaced
    ftdi::BitMode mode = ftdi::BitMode::reset;
    std::uint8_t latencyMs = 16;
    std::uint32_t readTimeoutMs = 5000, writeTimeoutMs = 5000;

    std::deque<std::uint8_t> tx;  // chip to host, not yet sent
    // Answers not yet out of the command processor: a late one, and those
    // queued behind it, each with the time it comes out.
    struct Held {
        std::uint64_t atUs;
        std::vector<std::uint8_t> bytes;
        bool sendImmediate;
    };
    std::deque<Held> held;
    // The latency timer counts from the last packet, not from the arrival of a byte in tx.
    std::uint64_t lastPacketUs = 0;
    std::uint64_t packetsSent = 0;
    bool overrun = false;  // the next packet reports lost data
    bool flush = false;    // send-immediate: the buffer goes out at once

    // A read booked by submitRead(). It keeps the time-out in force at that moment, so a later
    // setTimeouts() does not change it.
    struct Submitted {
        std::size_t capacity;
        std::uint64_t submittedUs;
        std::uint32_t timeoutMs;
    };
    std::deque<Submitted> inFlight;
    std::uint64_t chainUs = 0;  // when the last transfer of a chain in flight ended

    std::unique_ptr<MpsseEngine> engine;
    // The bench's own handle of this channel while it is open: on A the SPI
    // handle through which transactions reach the models, on B the device
    // handle whose purge, time-outs and fault plan the FIFO channel follows.
    Word benchHandle = 0;
    // Cleared together with initInWrite at the start of an MPSSE write, so loopback-off and a
    // divisor count as the channel's set-up when they share one write.
    bool loopbackOffInWrite = false;
    bool initInWrite = false;
    std::uint64_t writesInMode = 0;  // writes since the channel entered its mode
    Status failedStatus = 0;  // a transaction the bench's fault plan failed
    int failedLine = -1;
    std::vector<std::vector<std::uint8_t>> written;

    // FIFO wire
    std::uint64_t fifoClockUs = 0;
    // Bytes the wire has earned but not yet sent. The fraction carries over between steps, which
    // keeps the rate right when the steps are short.
    double credit = 0;
    // The wire found nothing to send at its last step: bytes that appear
    // later (pushed without a read-out command seen) start crossing when
    // the wire is next looked at.
    bool wireIdle = true;

    Chip &c() { return emu->chips[chip]; }
    SimChip &simChip() { return emu->bench_.chips[c().benchChip]; }
    SimBench &bench() { return emu->bench_; }

    // Any mode other than reset stops the wire into channel B, and so does unplugging the chip.
    bool fifoActive() {
        return iface == 1 && mode == ftdi::BitMode::reset && simChip().fifo && c().attached;
    }

    // ---- MpsseTarget ----
    // The pin and clock commands reach the bench as the SPI engine's own
    // operations would: its log, its fault plan and its upper-pin levels
    // hold for the wire too.
    void fail(Status status, int line = -1) {
        // The first failure of a write is the one kept. The engine is not told of it; write()
        // clears the status beforehand and reports it once the engine has returned.
        if (status != 0 && failedStatus == 0) {
            failedStatus = status;
            failedLine = line;
        }
    }

    // Bits 0 to 3 are the bench's four upper pins and bits 4 to 7 read as 1, so levels 1, 0, 1, 0
    // give 0xF5. Without a bench handle, or when the bench fails the read, all bits read high.
    std::uint8_t highInputs() override {
        if (iface != 0 || benchHandle == 0) return 0xFF;
        usb::UpperPinLevels levels{};
        const Status status = bench().readUpperPins(benchHandle, &levels);
        fail(status);
        if (status != 0) return 0xFF;
        std::uint8_t v = 0xF0;
        for (int k = 0; k < 4; ++k) v |= std::uint8_t((levels.level[k] & 1) << k);
        return v;
    }

    void loopbackSet(bool on) override {
        if (!on) loopbackOffInWrite = true;
    }

    void divisorSet(std::uint16_t divisor) override {
        if (iface != 0 || benchHandle == 0) return;
        // Loopback off and the divisor in one go is the channel's set-up.
        if (loopbackOffInWrite) {
            // From here to the end of this write highByteSet() leaves the bench's pins alone,
            // since the set-up covers them.
            initInWrite = true;
            fail(bench().initChannel(benchHandle, divisor));
        } else {
            fail(bench().setClockDivisor(benchHandle, divisor, nullptr));
        }
    }

    void highByteSet(std::uint8_t value, std::uint8_t directions) override {
        // Pins set with the first commands after entering the mode (the
        // synchronisation), or with the set-up, are those steps' own.
        if (iface != 0 || benchHandle == 0 || writesInMode == 1 || initInWrite) return;
        usb::ChipSelectLevels chipSelects{};
        // The bench call takes the chip-select levels along with the pins, so the levels the
        // engine holds now are handed over unchanged.
        for (int line = 0; line < 5; ++line) chipSelects.idleLevel[line] = engine->selectLevel(line);
        usb::UpperPinSettings pins{};
        // Each pin gets its direction bit, then its level bit: directions 0x03 with value 0x01
        // give pin 0 {1, 1}, pin 1 {1, 0} and the other two {0, 0}.
        for (int k = 0; k < 4; ++k) pins.pin[k] = {Word((directions >> k) & 1), Word((value >> k) & 1)};
        fail(bench().setUpperPins(benchHandle, &chipSelects, &pins));
    }

    // Replays one transfer seen on the wire as a bench transaction, which is how it reaches the
    // device model on that select line. Edge and bit-order flags are turned into the bench's
    // numbers, 0 for LSB first and 0 for the falling edge.
    void transaction(WireTransaction &t) override {
        if (iface != 0 || benchHandle == 0) return;
        SimChip &sc = simChip();
        usb::SpiStartCondition start{t.clockLevel, t.dataOutLevel, t.selectLevel, Word(t.line)};
        const usb::SpiWaitForWrite wait{};
        const usb::UpperPinStates pins{};
        const Word writeOrder = t.writeLsbFirst ? 0 : 1;
        const Word writeEdge = t.writeOnFalling ? 0 : 1;
        Status status;
        if (t.readBits == 0) {
            const auto &model = sc.lines[std::size_t(t.line)];
            // The wire shows one run of bits with no mark between command and data, so the device
            // model says where to split it. With no model on the line, all the bits count as
            // command.
            const Word commandBits =
                model ? model->commandBitsOfWrite(t.written, t.writtenBits) : t.writtenBits;
            const auto control = bitSlice(t.written, 0, commandBits);
            const Word dataBits = t.writtenBits - commandBits;
            const auto data = bitSlice(t.written, commandBits, dataBits);
            status = bench().writeTransaction(benchHandle, &start, writeOrder, writeEdge,
                                              commandBits, control.data(), Word(control.size()),
                                              dataBits ? 1 : 0, dataBits, data.data(),
                                              Word(data.size()), &wait, &pins);
        } else {
            const auto control = bitSlice(t.written, 0, t.writtenBeforeRead);
            // Prefilled with ones, so bytes that nobody answers read as 0xFF.
            std::vector<std::uint8_t> out((t.readBits + 7) / 8, 0xFF);
            Word count = 0;
            status = bench().readTransaction(
                benchHandle, &start, writeOrder, writeEdge, t.writtenBeforeRead, control.data(),
                Word(control.size()), t.readLsbFirst ? 0 : 1, t.readOnFalling ? 0 : 1, t.readBits,
                out.data(), &count, &pins);
            if (status == 0) t.read = std::move(out);
        }
        fail(status, t.line);
    }

    // ---- the wire into channel B ----
    void fill(std::uint64_t t) {
        // Safe to repeat: a moment the wire has already been brought up to changes nothing.
        if (t <= fifoClockUs) return;
        const std::uint64_t dt = t - fifoClockUs;
        // The clock moves on even when the wire cannot run, so a stretch in another mode is not
        // paid out later as a burst.
        fifoClockUs = t;
        if (!fifoActive()) return;
        FifoWire &w = c().fifo;
        auto &pending = simChip().fifo->pending;
        // A stalled or idle wire earns nothing. When bytes turn up on an idle wire, this step just
        // clears wireIdle, and they begin to cross at the next one.
        if (w.stalled || pending.empty() || wireIdle) {
            credit = 0;
            wireIdle = pending.empty();
            return;
        }
        // At 1,500,000 bytes per second a step of 3 us earns 4.5 bytes: four cross, and 0.5 stays
        // for the next step if more are pending.
        credit += w.wireBytesPerSecond * double(dt) / 1e6;
        while (credit >= 1.0 && !pending.empty()) {
            // When the chip's buffer is full, overrunSwitch decides. With it the byte is taken
            // from the FPGA, counted as lost and flagged in the next packet; without it the byte
            // stays pending until there is room.
            if (tx.size() < w.chipBufferBytes) {
                tx.push_back(pending.front());
            } else if (w.overrunSwitch) {
                ++w.lostBytes;
                overrun = true;
            } else {
                credit = 0;  // the FPGA waits for room; the idle wire banks nothing
                return;
            }
            pending.pop_front();
            credit -= 1.0;
        }
        if (pending.empty()) {
            credit = 0;
            wireIdle = true;
        }
    }

    // Answers whose time has come join the chip's buffer, in order.
    void release(std::uint64_t t) {
        // Looks at the front alone, so an answer queued behind a late one waits for it even when
        // its own time has passed. This keeps answers in command order.
        while (!held.empty() && held.front().atUs <= t) {
            tx.insert(tx.end(), held.front().bytes.begin(), held.front().bytes.end());
            if (held.front().sendImmediate) flush = true;
            held.pop_front();
        }
    }
    std::uint64_t heldUntil() const { return held.empty() ? never : held.front().atUs; }

    // When the chip's buffer will hold a full packet, if ever.
    std::uint64_t fullAt(std::uint64_t t) {
        const std::size_t room = packetSize - 2;
        if (tx.size() >= room) return t;
        if (!fifoActive() || c().fifo.stalled) return never;
        const std::size_t need = room - tx.size();
        // Too few bytes are waiting to complete a packet, so it is left to the latency timer to
        // send what there is.
        if (simChip().fifo->pending.size() < need) return never;
        // Credit already earned shortens the wait: 62 bytes needed with 0.5 in credit at 1,000,000
        // bytes per second take 61.5 us, rounded up to 62.
        const double us = std::ceil((double(need) - credit) * 1e6 / c().fifo.wireBytesPerSecond);
        // At least 1 us, so the loop in transfer() moves forward in time when it waits for this
        // moment.
        return t + std::max<std::uint64_t>(1, std::uint64_t(std::max(0.0, us)));
    }

    // Moves n bytes from tx into one packet behind its two status bytes. The caller guarantees
    // that tx holds n bytes and that the buffer has room. An overrun is reported in one packet and
    // then forgotten, and sending restarts the latency timer.
    void emitPacket(std::uint8_t *buffer, std::size_t *received, std::size_t n, std::uint64_t t) {
        buffer[(*received)++] = modemStatusIdle;
        buffer[(*received)++] = overrun ? std::uint8_t(lineStatusIdle | lineStatusOverrun)
                                        : lineStatusIdle;
        overrun = false;
        for (std::size_t i = 0; i < n; ++i) {
            buffer[(*received)++] = tx.front();
            tx.pop_front();
        }
        // This count drives the unplugAfterFifoBytes fault.
        if (iface == 1) c().fifoBytesDelivered += n;
        ++packetsSent;
        lastPacketUs = t;
    }

    // Moves the bench's clock up to t but not back, so reaping a transfer that ended in the past
    // costs no time.
    void finishAt(std::uint64_t t) {
        if (t > bench().nowUs()) bench().advanceUs(t - bench().nowUs());
    }

    // One bulk IN transfer that starts at startUs and gives up at deadlineUs.
    Result transfer(std::uint8_t *buffer, std::size_t capacity, std::size_t *received,
                    std::uint64_t startUs, std::uint64_t deadlineUs, std::string &error) {
        *received = 0;
        // The transfer's own clock. It can lag the bench's when the read was submitted earlier,
        // and finishAt() brings the two together at the end.
        std::uint64_t t = startUs;
        Chip &chipState = c();
        if (!chipState.attached || gone) {
            error = "LIBUSB_ERROR_NO_DEVICE (-4)";
            return Result::disconnected;
        }
        // This fault returns success with no bytes at all, not even the two status bytes.
        if (chipState.faults.zeroLengthReads > 0) {
            --chipState.faults.zeroLengthReads;
            chainUs = t + emu->emptyReadCostUs;
            finishAt(chainUs);
            return Result::ok;
        }
        const std::size_t room = packetSize - 2;
        // Each pass brings the wire and the held answers up to t, then sends what is ready or
        // jumps t to the next event. Full packets go on until the capacity is reached; a
        // status-only packet, a flush or the latency timer ends the transfer early.
        for (;;) {
            fill(t);
            release(t);
            // Tested before anything is sent, so the device vanishes right at the threshold.
            // Packets already placed by this transfer stay counted in received although the result
            // is disconnected.
            if (iface == 1 && chipState.fifoBytesDelivered >= chipState.faults.unplugAfterFifoBytes) {
                emu->unplug(chip);
                chainUs = t;
                finishAt(t);
                error = "LIBUSB_ERROR_NO_DEVICE (-4)";
                return Result::disconnected;
            }
            const std::uint32_t every = chipState.faults.statusOnlyEvery;
            // With statusOnlyEvery at 4, a packet whose turn is the 4th, 8th or 12th carries no
            // data if data is waiting, and ends the transfer.
            if (iface == 1 && every && !tx.empty() && (packetsSent + 1) % every == 0) {
                emitPacket(buffer, received, 0, t);
                break;
            }
            if (tx.size() >= room) {
                std::size_t n = room;
                // Cuts the packet so that delivery stops exactly at the threshold. With 64-byte
                // packets, a limit of 100 and a full buffer, 62 bytes go out, then 38, and the
                // next pass unplugs the chip.
                if (iface == 1)
                    n = std::size_t(std::min<std::uint64_t>(
                        n, chipState.faults.unplugAfterFifoBytes - chipState.fifoBytesDelivered));
                emitPacket(buffer, received, n, t);
                if (*received == capacity) break;
                continue;
            }
            // Full packets have gone first, so what is left fits in one. If tx is empty, a packet
            // of status bytes goes out all the same.
            if (flush) {
                flush = false;
                emitPacket(buffer, received, tx.size(), t);
                break;
            }
            // A timer that ran out before this read began means now. With a latency of 16 ms and
            // the last packet at 1000 us, a short packet leaves at 17000 us.
            const std::uint64_t latencyAt =
                std::max(t, lastPacketUs + std::uint64_t(latencyMs) * 1000);
            const std::uint64_t fullTime = fullAt(t);
            const std::uint64_t next = std::min({latencyAt, fullTime, heldUntil()});
            if (next > deadlineUs) {
                // The wire keeps running up to the deadline, so the bytes that crossed meanwhile
                // are in tx for the next read.
                fill(deadlineUs);
                chainUs = deadlineUs;
                finishAt(deadlineUs);
                error = "LIBUSB_ERROR_TIMEOUT (-7)";
                return Result::timeout;
            }
            t = next;
            // A full packet or a held answer is dealt with at the top of the loop, where fill()
            // and release() run again for the new t. On a tie these come before the latency timer.
            if (next == fullTime || next == heldUntil()) continue;
            fill(t);
            // The step up to the timer's moment may have completed a packet, which then goes out
            // as a full one.
            if (tx.size() >= room) continue;
            emitPacket(buffer, received, tx.size(), t);  // the latency timer ran out
            break;
        }
        // Without this cost, a host polling a chip that answers at once with status bytes would
        // not move virtual time.
        if (*received == 2 && t == startUs) t += emu->emptyReadCostUs;
        // The next read in flight starts no earlier than this.
        chainUs = t;
        finishAt(t);
        return Result::ok;
    }

    // Entering a mode, even the current one, drops buffered and held answers and resets the
    // engine. The write count restarts so that highByteSet() can recognise the first write. The
    // latency time and time-outs stay, as do bytes still pending on the FPGA's side.
    void enterMode(ftdi::BitMode m) {
        mode = m;
        tx.clear();
        held.clear();
        flush = false;
        if (engine) engine->reset();
        writesInMode = 0;
    }

};

// The host's handle on one port. Sharing ownership keeps the port alive after a replug has
// replaced it in the chip, so an old channel can still be closed and answers disconnected until
// then. A call that fails leaves its text for lastError().
class EmulatedChannel : public ftdi::Channel {
public:
    EmulatedChannel(FtdiEmulator *emu, std::shared_ptr<FtdiEmulator::Port> port)
        : emu_(emu), port_(std::move(port)) {}
    ~EmulatedChannel() override { close(); }

    // A second call does nothing. It does not ask usable(), so the claim and the bench handle are
    // given back even after the chip was unplugged.
    Result close() override {
        if (closed_) return Result::ok;
        closed_ = true;
        port_->inFlight.clear();
        port_->claimed = false;
        if (port_->benchHandle) {
            if (port_->iface == 0)
                emu_->bench_.closeChannel(port_->benchHandle);
            else
                emu_->bench_.close(usb::deviceHandleOf(port_->benchHandle));
            port_->benchHandle = 0;
        }
        return Result::ok;
    }

    // Empties the buffers and drops held answers, but keeps the mode, the latency time and the
    // reads in flight.
    Result reset() override {
        if (auto r = usable(); r != Result::ok) return r;
        control();
        port_->tx.clear();
        port_->held.clear();
        port_->flush = false;
        if (port_->engine) port_->engine->dropBuffers(true, true);
        return Result::ok;
    }

    // The pin mask is ignored; the mode alone matters here.
    Result setBitMode(std::uint8_t, ftdi::BitMode mode) override {
        if (auto r = usable(); r != Result::ok) return r;
        control();
        port_->enterMode(mode);
        return Result::ok;
    }

    Result setLatencyTimer(std::uint8_t ms) override {
        if (auto r = usable(); r != Result::ok) return r;
        if (ms == 0) return invalid("latency timer of 0 ms");
        control();
        port_->latencyMs = ms;
        return Result::ok;
    }

    Result purge(bool fromChip, bool toChip) override {
        if (auto r = usable(); r != Result::ok) return r;
        if (!fromChip && !toChip) return invalid("purge of neither direction");
        // The caller has to reap or cancel queued reads first.
        if (!port_->inFlight.empty()) return invalid("purge with reads in flight");
        control();
        // The bench goes first: if its fault plan refuses the purge, nothing is dropped here. The
        // mask is 1 for bytes from the chip and 2 for bytes to it, so both give 3.
        if (auto r = onBench([&] {
                return emu_->bench_.purge(usb::deviceHandleOf(port_->benchHandle),
                                          Word((fromChip ? 1 : 0) | (toChip ? 2 : 0)));
            });
            r != Result::ok)
            return r;
        // Held answers stay queued, because they have not reached the chip's buffer yet.
        if (fromChip) {
            port_->tx.clear();
            port_->flush = false;
        }
        if (port_->engine) port_->engine->dropBuffers(toChip, fromChip);
        return Result::ok;
    }

    Result setTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override {
        if (auto r = usable(); r != Result::ok) return r;
        if (readMs == 0 || writeMs == 0 || readMs > 60000 || writeMs > 60000)
            return invalid("time-out outside 1..60000 ms");
        // Asked before the new values are stored, so a refusal leaves the old time-outs in force.
        if (auto r = onBench([&] {
                return emu_->bench_.setTimeouts(usb::deviceHandleOf(port_->benchHandle), readMs,
                                                writeMs);
            });
            r != Result::ok)
            return r;
        port_->readTimeoutMs = readMs;
        port_->writeTimeoutMs = writeMs;
        return Result::ok;
    }

    Result write(const std::uint8_t *bytes, std::size_t count, std::size_t *written) override {
        if (written) *written = 0;
        if (auto r = usable(); r != Result::ok) return r;
        if (!written || !bytes || count == 0) return invalid("empty write");
        auto &p = *port_;
        // Recorded before anything runs, so a write whose commands fail is in the list too.
        if (emu_->keepWrites) p.written.emplace_back(bytes, bytes + count);
        const std::uint64_t before = emu_->bench_.nowUs();
        p.failedStatus = 0;
        // A transaction may start the FPGA's read-out: the wire into channel
        // B runs from the moment its bytes appear.
        auto &fifoPort = *p.c().port[1];
        auto &fifo = p.simChip().fifo;
        const std::size_t fifoBefore = fifo ? fifo->pending.size() : 0;
        // Brings channel B's wire up to the present first, so bytes this write makes appear are
        // not credited with time that passed before it.
        if (p.iface == 0 && fifo) fifoPort.fill(before);
        if (p.mode == ftdi::BitMode::mpsse && p.engine) {
            p.loopbackOffInWrite = p.initInWrite = false;
            ++p.writesInMode;
            p.engine->write(bytes, count);
            std::vector<std::uint8_t> answer;
            std::uint8_t buffer[256];
            // Drains the engine in pieces of up to 256 bytes until it has none left.
            while (std::size_t n = p.engine->take(buffer, sizeof buffer))
                answer.insert(answer.end(), buffer, buffer + n);
            const bool immediate = p.engine->takeSendImmediate();
            auto &faults = p.c().faults;
            // A late answer is held for lateAnswerMs instead of joining tx.
            if (!answer.empty() && faults.lateAnswers > 0) {
                --faults.lateAnswers;
                p.held.push_back({emu_->bench_.nowUs() + std::uint64_t(faults.lateAnswerMs) * 1000,
                                  std::move(answer), immediate});
            } else if (!p.held.empty()) {
                // Behind a held answer even a punctual one must queue, or it would overtake. A
                // send-immediate without bytes queues as well, so that its flush comes in its
                // proper place.
                if (!answer.empty() || immediate)
                    p.held.push_back({emu_->bench_.nowUs(), std::move(answer), immediate});
            } else {
                p.tx.insert(p.tx.end(), answer.begin(), answer.end());
                if (immediate) p.flush = true;
            }
        } else if (p.iface == 1 && p.mode == ftdi::BitMode::reset) {
            if (fifo) fifo->written.insert(fifo->written.end(), bytes, bytes + count);
        }
        // More bytes pending than before means this write started a read-out. The wire starts from
        // the present with wireIdle cleared, which spares those bytes the idle step in fill().
        if (p.iface == 0 && fifo && fifo->pending.size() > fifoBefore)
        {
            fifoPort.fifoClockUs = std::max(fifoPort.fifoClockUs, emu_->bench_.nowUs());
            fifoPort.wireIdle = false;
        }
        // A serial-mode channel sends the bytes out of its serial port: they go.
        if (emu_->bench_.nowUs() == before) emu_->bench_.advanceUs(emu_->writeCostUs);
        *written = count;
        // The count already reports all bytes as written: a failed bench command shows in the
        // result, not in the count.
        if (p.failedStatus != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "the bench failed a command (line %d) with status 0x%X",
                          p.failedLine, unsigned(p.failedStatus));
            error_ = text;
            return Result::ioError;
        }
        return Result::ok;
    }

    std::size_t packetSize() const override { return port_->packetSize; }

    Result read(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        if (received) *received = 0;
        if (auto r = usable(); r != Result::ok) return r;
        if (!received || !buffer || !validCapacity(capacity)) return invalid("read capacity");
        // A direct read would take bytes ahead of the reads already queued.
        if (!port_->inFlight.empty()) return invalid("read with reads in flight");
        if (auto r = readFault(); r != Result::ok) return r;
        // Channel B's failures come from the bench's plan through readFault(); failedReads is the
        // counterpart for channel A, and a failed read costs as much time as an empty one.
        if (auto &failed = port_->c().faults.failedReads; port_->iface == 0 && failed > 0) {
            --failed;
            emu_->bench_.advanceUs(emu_->emptyReadCostUs);
            error_ = "LIBUSB_ERROR_IO (-1)";
            return Result::ioError;
        }
        const std::uint64_t now = emu_->bench_.nowUs();
        return port_->transfer(buffer, capacity, received, now,
                               now + std::uint64_t(port_->readTimeoutMs) * 1000, error_);
    }

    // Books the read without moving a byte or any time; the transfer is worked out when it is
    // reaped. The first read of a chain sets the chain's start to now.
    Result submitRead(std::size_t capacity) override {
        if (auto r = usable(); r != Result::ok) return r;
        if (!validCapacity(capacity)) return invalid("read capacity");
        const std::uint64_t now = emu_->bench_.nowUs();
        if (port_->inFlight.empty()) port_->chainUs = now;
        port_->inFlight.push_back({capacity, now, port_->readTimeoutMs});
        return Result::ok;
    }

    Result reapRead(std::uint8_t *buffer, std::size_t capacity, std::size_t *received) override {
        if (received) *received = 0;
        if (auto r = usable(); r != Result::ok) return r;
        if (port_->inFlight.empty()) return invalid("no read in flight");
        const auto oldest = port_->inFlight.front();
        // Checked before the read leaves the queue, so a call with too small a buffer can be
        // repeated.
        if (!received || !buffer || capacity < oldest.capacity) return invalid("reap capacity");
        port_->inFlight.pop_front();
        if (auto r = readFault(); r != Result::ok) return r;
        // A queued read starts when it was submitted or when the one before it ended, whichever is
        // later, but its deadline counts from submission: submitted at 1000 us with 5000 ms, it
        // gives up at 5001000 us.
        const std::uint64_t start = std::max(oldest.submittedUs, port_->chainUs);
        return port_->transfer(buffer, oldest.capacity, received, start,
                               oldest.submittedUs + std::uint64_t(oldest.timeoutMs) * 1000,
                               error_);
    }

    std::size_t readsInFlight() const override { return port_->inFlight.size(); }

    // Works on an unplugged chip too. Bytes already in tx stay there for the next read.
    Result cancelReads() override {
        if (closed_) return invalid("channel closed");
        port_->inFlight.clear();
        return Result::ok;
    }

    Result readEeprom(std::vector<std::uint8_t> &image) override {
        if (auto r = usable(); r != Result::ok) return r;
        control();
        // The bench's user-memory read stands for it: its log, its fault
        // plan, an unreadable memory.
        std::uint8_t scratch[usb::userMemoryBytes];
        Word got = 0;
        const Status status =
            port_->benchHandle
                ? emu_->bench_.readUserMemory(usb::deviceHandleOf(port_->benchHandle), scratch,
                                              usb::userMemoryBytes, &got)
                : (port_->simChip().userMemoryReadable ? 0 : simFailure);
        if (status != 0) {
            error_ = "LIBUSB_ERROR_PIPE (-9)";
            return Result::ioError;
        }
        // The bench's read decides whether this succeeds; the bytes come from the chip's image.
        image = emu_->eeprom(port_->chip).bytes();
        return Result::ok;
    }

    std::string lastError() const override { return error_; }

private:
    Result usable() {
        if (closed_) return invalid("channel closed");
        // After a replug the chip is attached again, but this channel's port is marked gone and
        // stays disconnected.
        if (!port_->c().attached || port_->gone) {
            error_ = "LIBUSB_ERROR_NO_DEVICE (-4)";
            return Result::disconnected;
        }
        return Result::ok;
    }
    // A call the bench's own operation stands for on channel B: its fault
    // plan and its bookkeeping hold.
    template <class Call> Result onBench(Call call) {
        // On channel A, or without a bench handle, the call is skipped and counts as a success.
        if (port_->iface != 1 || port_->benchHandle == 0) return Result::ok;
        const Status status = call();
        if (status == 0) return Result::ok;
        char text[64];
        std::snprintf(text, sizeof text, "the bench failed the call with status 0x%X",
                      unsigned(status));
        error_ = text;
        return Result::ioError;
    }
    // Every transfer from channel B counts as a read of the bench's plan.
    Result readFault() {
        if (port_->iface != 1 || port_->benchHandle == 0) return Result::ok;
        if (auto status = emu_->bench_.faults.onCall(Op::read, -1)) {
            char text[64];
            std::snprintf(text, sizeof text, "the bench failed the read with status 0x%X",
                          unsigned(*status));
            error_ = text;
            return Result::ioError;
        }
        return Result::ok;
    }
    Result invalid(const char *why) {
        error_ = why;
        return Result::invalidArgument;
    }
    // Whole packets only: with 512-byte packets 1024 passes and 100 does not. transfer() relies on
    // this to meet the capacity exactly and not write past it.
    bool validCapacity(std::size_t capacity) const {
        return capacity != 0 && capacity % port_->packetSize == 0;
    }
    void control() { emu_->bench_.advanceUs(emu_->controlCostUs); }

    FtdiEmulator *emu_;
    std::shared_ptr<FtdiEmulator::Port> port_;
    bool closed_ = false;
    std::string error_;
};

// Makes one chip per bench chip in the same order, linked by benchChip. The bench is held by
// reference and must outlive the emulator.
FtdiEmulator::FtdiEmulator(SimBench &bench) : bench_(bench) {
    for (std::size_t i = 0; i < bench.chips.size(); ++i) {
        const SimChip &sc = bench.chips[i];
        Chip chip;
        chip.benchChip = i;
        chip.path.bus = 2;
        chip.path.ports = {1, std::uint8_t(1 + i)};
        // Type 6 gets releaseH and 512-byte packets; other types get releaseC_D and 64-byte
        // packets.
        const bool h = sc.type == 6;
        chip.release = h ? ftdi::releaseH : ftdi::releaseC_D;
        chip.manufacturer = "FTDI";
        chip.product = sc.spiName;
        // The bench names the SPI channel, so a trailing " A" is cut to leave the name of the
        // whole chip.
        if (chip.product.size() >= 2 && chip.product.compare(chip.product.size() - 2, 2, " A") == 0)
            chip.product.resize(chip.product.size() - 2);
        char serial[32];
        std::snprintf(serial, sizeof serial, "OM%04zu", i + 1);
        chip.serial = serial;
        chip.address = nextAddress_++;
        for (int k = 0; k < 2; ++k) chip.port[k] = makePort(i, k, h);
        chips.push_back(std::move(chip));
    }
}

// The engine of channel A points back at the port that owns it, so the two share one lifetime.
std::shared_ptr<FtdiEmulator::Port> FtdiEmulator::makePort(std::size_t chip, int iface, bool h) {
    auto port = std::make_shared<Port>();
    port->emu = this;
    port->chip = chip;
    port->iface = iface;
    port->packetSize = h ? 512 : 64;
    // Both channels of these chips have a command processor; only A's
    // pins reach the board's SPI devices.
    port->engine = std::make_unique<MpsseEngine>(iface == 0 ? port.get() : nullptr, h);
    return port;
}

FtdiEmulator::~FtdiEmulator() = default;

// An image set on the chip wins. Otherwise one is built anew at each call, so changes to the
// strings or to the bench's user memory show in the next read.
EepromImage FtdiEmulator::eeprom(std::size_t i) const {
    const Chip &chip = chips.at(i);
    if (chip.image) return *chip.image;
    EepromContents contents;
    contents.manufacturer = chip.manufacturer;
    contents.product = chip.product;
    contents.serial = chip.serial;
    contents.release = chip.release;
    contents.userArea = bench_.chips[chip.benchChip].userMemory;
    contents.size = chip.eepromSize;
    return EepromImage::build(contents);
}

// Reads in flight are lost, but claims and bench handles stay until the channels are closed.
void FtdiEmulator::unplug(std::size_t chip) {
    chips.at(chip).attached = false;
    for (auto &port : chips[chip].port) port->inFlight.clear();
}

void FtdiEmulator::replug(std::size_t chip) {
    Chip &c = chips.at(chip);
    if (c.attached) return;
    c.attached = true;
    c.address = nextAddress_++;
    for (int k = 0; k < 2; ++k) {
        // Marked before it is replaced, so a channel still holding the old port keeps failing
        // while the new one starts unclaimed.
        c.port[k]->gone = true;
        c.port[k] = makePort(chip, k, c.release == ftdi::releaseH);
    }
}

std::size_t FtdiEmulator::openChannels() const {
    std::size_t n = 0;
    for (const auto &chip : chips)
        for (const auto &port : chip.port) n += port->claimed ? 1 : 0;
    return n;
}

// For bytes added to the FIFO other than by a write on channel A: it starts the wire at the
// present moment, as write() does for its own.
void FtdiEmulator::fifoFilledNow(std::size_t chip) {
    auto &port = *chips.at(chip).port[1];
    port.fill(bench_.nowUs());
    port.fifoClockUs = std::max(port.fifoClockUs, bench_.nowUs());
    port.wireIdle = false;
}

// Needs no open channel. open() does not reset the mode, so the next host finds the channel as
// left here.
void FtdiEmulator::leaveInMode(std::size_t chip, ftdi::Interface which, ftdi::BitMode mode) {
    chips.at(chip).port[int(which)]->enterMode(mode);
}

// The reference belongs to the current port, so fetch it again after a replug; the same goes for
// written().
MpsseEngine &FtdiEmulator::engine(std::size_t chip) { return *chips.at(chip).port[0]->engine; }

std::vector<std::vector<std::uint8_t>> &FtdiEmulator::written(std::size_t chip,
                                                              ftdi::Interface which) {
    return chips.at(chip).port[int(which)]->written;
}

Result FtdiEmulator::listDevices(std::vector<ftdi::DeviceInfo> &devices) {
    devices.clear();
    bench_.advanceUs(controlCostUs);
    for (const auto &chip : chips) {
        if (!chip.attached) continue;
        ftdi::DeviceInfo info;
        info.vendorId = ftdi::ftdiVendorId;
        info.productId = ftdi::dualChannelProductId;
        info.release = chip.release;
        info.path = chip.path;
        info.address = chip.address;
        info.interfaceCount = 2;
        info.packetSize = std::uint16_t(chip.port[0]->packetSize);
        info.access = chip.faults.access;
        // A chip that denies access is still listed, with an error in place of its strings.
        if (info.access == ftdi::Access::ok) {
            // A chip whose EEPROM is blank describes itself with its defaults.
            const auto image = eeprom(std::size_t(&chip - chips.data()));
            const bool blank = std::all_of(image.bytes().begin(), image.bytes().end(),
                                           [](std::uint8_t b) { return b == 0xFF; });
            info.manufacturer = "FTDI";
            info.product = blank ? "Dual RS232" : chip.product;
            info.serial = blank ? "" : chip.serial;
        } else {
            info.error = "LIBUSB_ERROR_ACCESS (-3)";
        }
        devices.push_back(std::move(info));
    }
    return Result::ok;
}

Result FtdiEmulator::open(const ftdi::PortPath &path, ftdi::Interface which,
                          std::unique_ptr<ftdi::Channel> &channel) {
    bench_.advanceUs(controlCostUs);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        Chip &chip = chips[i];
        if (!chip.attached || !(chip.path == path)) continue;
        if (int(which) > 1) {
            error_ = "no such interface";
            return Result::notFound;
        }
        if (chip.faults.access == ftdi::Access::denied) {
            error_ = "LIBUSB_ERROR_ACCESS (-3)";
            return Result::accessDenied;
        }
        auto &port = chip.port[int(which)];
        // The busy fault looks to the host just like a channel someone else has claimed.
        if (chip.faults.busy || port->claimed) {
            error_ = "LIBUSB_ERROR_BUSY (-6)";
            return Result::busy;
        }
        // Channel A is opened on the bench as an SPI channel and B as a plain device. If either
        // fails, the port stays unclaimed.
        if (which == ftdi::Interface::a) {
            SimChip &sc = bench_.chips[chip.benchChip];
            Word handle = 0;
            if (bench_.openByNameAndLocation(sc.spiName.c_str(), sc.locationA, &handle) != 0) {
                error_ = "LIBUSB_ERROR_IO (-1)";
                return Result::ioError;
            }
            port->benchHandle = handle;
        } else {
            SimChip &sc = bench_.chips[chip.benchChip];
            usb::DeviceHandle handle = nullptr;
            if (bench_.openByLocation(sc.locationB, usb::openByLocationMode, &handle) != 0) {
                error_ = "LIBUSB_ERROR_IO (-1)";
                return Result::ioError;
            }
            port->benchHandle = Word(reinterpret_cast<std::uintptr_t>(handle));
        }
        port->claimed = true;
        // Time-outs start afresh with each open; the mode, the latency time and buffered bytes
        // carry over from the previous host.
        port->readTimeoutMs = port->writeTimeoutMs = 5000;
        channel = std::make_unique<EmulatedChannel>(this, port);
        return Result::ok;
    }
    error_ = "no device at that port path";
    return Result::notFound;
}

}  // namespace omra::sim

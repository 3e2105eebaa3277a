// The emulated serial engine: running the MPSSE command stream on the pins.
#include "sim/mpsse_engine.hpp"

#include <algorithm>

namespace omra::sim {

namespace {

// Runs a byte stream of MPSSE commands on emulated pins and turns the traffic into transactions
// for the target. write queues bytes and step consumes them a command at a time, setting pins
// through setLow and shifting through clock and clockTms. A falling select opens a transaction,
// clocking adds bits to it, and the rising select hands it to the target, whose read bits then
// fill the placeholders queueRead left in reply_. take gives out replies up to ready_, the first
// byte still owed. Written bits are packed in wire order, the first at 0x80, whatever the
// command's bit order.
void appendBit(std::vector<std::uint8_t> &bytes, std::uint32_t index, bool bit) {
    if (index % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() |= std::uint8_t(0x80 >> (index % 8));
}

bool bitAt(const std::vector<std::uint8_t> &bytes, std::uint32_t index) {
    if (index / 8 >= bytes.size()) return true;  // an undriven data line reads high
    return bytes[index / 8] & (0x80 >> (index % 8));
}

// Packs sampled bits the way the engine's shift register leaves them: whole
// bytes in the command's bit order; a bit-mode read of n bits shifted in from
// the least significant end (most significant bit first) or from the most
// significant end (least significant bit first).
std::uint8_t packByte(const bool *bits, std::uint32_t n, bool bitMode, bool lsbFirst) {
    std::uint8_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!bits[i]) continue;
        // For sampled bits 1, 0, 0 in bit mode, most significant first gives position 2 and 0x04,
        // least significant first gives position 5 and 0x20.
        int pos;
        if (!bitMode) pos = lsbFirst ? int(i) : 7 - int(i);
        else pos = lsbFirst ? int(8 - n + i) : int(n - 1 - i);
        v |= std::uint8_t(1u << pos);
    }
    return v;
}

}  // namespace

std::uint32_t MpsseEngine::clockHz() const {
    const std::uint32_t base = hSeries_ && !divideBy5_ ? 60000000u : 12000000u;
    // Divisor 0 gives half the base, 6 MHz or 30 MHz; divisor 5 on the 12 MHz base gives 1 MHz.
    return base / (2u * (std::uint32_t(divisor_) + 1u));
}

bool MpsseEngine::selectLevel(int line) const {
    const std::uint8_t mask = std::uint8_t(1u << chipSelectPins[std::size_t(line)]);
    // A select pin set as an input counts as high, so a line is selected just while it is an
    // output driven low.
    return !(lowDir_ & mask) || (lowValue_ & mask);
}

bool MpsseEngine::inputDataLevel() const {
    // Looped back, data-in follows the data-out bit; with no target it reads high.
    if (loopback_) return lowValue_ & 0x02;
    return target_ ? (target_->lowInputs() & 0x04) != 0 : true;
}

// Open transactions are discarded without reaching the target. The target itself and the counters
// of clocked bits and bad commands are kept.
void MpsseEngine::reset() {
    for (int line = 0; line < 5; ++line) open_[std::size_t(line)].reset();
    pending_.clear();
    reply_.clear();
    placeholders_.clear();
    ready_ = 0;
    lowValue_ = lowDir_ = highValue_ = highDir_ = 0;
    divisor_ = 0;
    loopback_ = false;
    divideBy5_ = true;
    sendImmediate_ = false;
    waitLevel_.reset();
}

void MpsseEngine::dropBuffers(bool toEngine, bool fromEngine) {
    if (toEngine) {
        pending_.clear();
        // The wait goes with the bytes it held back, or it would stall the next command written.
        waitLevel_.reset();
    }
    if (fromEngine) {
        // Replies still owed by an open transaction are dropped with it.
        reply_.clear();
        // Placeholders index into reply_, so neither may be cleared without the other.
        placeholders_.clear();
        ready_ = 0;
        sendImmediate_ = false;
    }
}

void MpsseEngine::write(const std::uint8_t *bytes, std::size_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
    // Stops when a command is incomplete or a wait is unmet; the rest stays queued and is tried
    // again on the next write. step reads the first byte, so the queue must not be empty.
    while (!pending_.empty() && step()) {
    }
}

std::size_t MpsseEngine::take(std::uint8_t *out, std::size_t max) {
    const std::size_t n = std::min(max, ready_);
    std::copy_n(reply_.begin(), n, out);
    reply_.erase(reply_.begin(), reply_.begin() + std::ptrdiff_t(n));
    // No placeholder lies below ready_ and n is at most ready_, so this cannot wrap. With ready_ 3
    // and a placeholder at 3, taking 2 bytes leaves both at 1.
    for (auto &p : placeholders_) p.at -= n;
    ready_ -= n;
    return n;
}

void MpsseEngine::updateReady() {
    ready_ = reply_.size();
    // Replies behind an owed byte wait for it, which keeps them in command order: five bytes with
    // a placeholder at 2 make two ready.
    for (const auto &p : placeholders_) ready_ = std::min(ready_, p.at);
}

void MpsseEngine::setLow(std::uint8_t value, std::uint8_t direction) {
    bool before[5];
    // Taken before the registers change. Comparing levels rather than values also catches a select
    // released by turning its pin into an input.
    for (int line = 0; line < 5; ++line) before[line] = selectLevel(line);
    // Levels at the moment of selection; a pin that is not an output counts as low.
    const bool clockLevel = value & direction & 0x01, dataOut = value & direction & 0x02;
    lowValue_ = value;
    lowDir_ = direction;
    for (int line = 0; line < 5; ++line) {
        const bool now = selectLevel(line);
        if (before[line] && !now) {
            WireTransaction t;
            t.line = line;
            t.clockLevel = clockLevel;
            t.dataOutLevel = dataOut;
            t.selectLevel = true;
            open_[std::size_t(line)] = std::move(t);
        } else if (!before[line] && now) {
            finishTransaction(line);
        }
    }
}

void MpsseEngine::finishTransaction(int line) {
    auto &slot = open_[std::size_t(line)];
    // Nothing to finish when reset has dropped the transaction while the line was still low.
    if (!slot) return;
    WireTransaction t = std::move(*slot);
    slot.reset();
    if (target_) target_->transaction(t);
    std::vector<Placeholder> keep;
    for (const auto &p : placeholders_) {
        if (p.line != line) {
            keep.push_back(p);
            continue;
        }
        bool bits[8];
        // Runs after the target has seen the transaction. Bits past the end of what it supplied
        // read as 1.
        for (std::uint32_t i = 0; i < p.bits; ++i) bits[i] = bitAt(t.read, p.first + i);
        // Overwrites the zero byte that queueRead reserved, so later replies keep their places.
        reply_[p.at] = packByte(bits, p.bits, p.bitMode, p.lsbFirst);
    }
    placeholders_ = std::move(keep);
    updateReady();
}

void MpsseEngine::clockOne(bool dataOut, bool written, bool sampled, bool lsbFirst,
                           bool writeFalling, bool readFalling, std::vector<bool> &loopbackBits) {
    // Counts clocks even with no line selected, unlike the counts in each open transaction.
    ++clockedBits_;
    for (auto &slot : open_) {
        if (!slot) continue;
        WireTransaction &t = *slot;
        ++t.clockedBits;
        if (written) {
            // The first written bit fixes the order and edge recorded for the transaction; later
            // commands do not change them. Reads below do the same.
            if (t.writtenBits == 0) {
                t.writeLsbFirst = lsbFirst;
                t.writeOnFalling = writeFalling;
            }
            appendBit(t.written, t.writtenBits++, dataOut);
        }
        if (sampled) {
            if (t.readBits == 0) {
                t.writtenBeforeRead = t.writtenBits;
                t.readLsbFirst = lsbFirst;
                t.readOnFalling = readFalling;
            }
            ++t.readBits;
        }
    }
    // The bits collected here matter to reads answered at once; a selected target's bits come when
    // the transaction finishes.
    if (sampled) loopbackBits.push_back(loopback_ ? dataOut : inputDataLevel());
    // The data-out pin keeps the last bit driven.
    if (written) lowValue_ = std::uint8_t(dataOut ? lowValue_ | 0x02 : lowValue_ & ~0x02);
}

void MpsseEngine::queueRead(std::uint32_t bits, bool bitMode, bool lsbFirst,
                            const std::vector<bool> &sampled, std::uint32_t firstRead[5]) {
    // With several lines open, the lowest numbered one supplies the read bits.
    int source = -1;
    for (int line = 0; line < 5 && source < 0; ++line)
        if (open_[std::size_t(line)]) source = line;
    // Answered at once: looped back, or nobody selected to drive data-in.
    const bool now = loopback_ || source < 0;
    for (std::uint32_t done = 0; done < bits;) {
        // A bit-mode read makes one reply byte of 1 to 8 bits; a byte-mode read makes one for each
        // 8, so bits must then be a multiple of 8.
        const std::uint32_t n = bitMode ? bits : 8;
        if (now) {
            bool b[8];
            for (std::uint32_t i = 0; i < n; ++i) b[i] = sampled[done + i];
            reply_.push_back(packByte(b, n, bitMode, lsbFirst));
        } else {
            // The index is taken before the zero byte is pushed, so it names that byte. A two-byte
            // read after 8 earlier read bits asks for bits from 8 and from 16.
            placeholders_.push_back({reply_.size(), source,
                                     firstRead[source] + done, n, bitMode, lsbFirst});
            reply_.push_back(0);
        }
        done += n;
    }
    updateReady();
}

void MpsseEngine::clock(const std::uint8_t *out, std::uint32_t bits, bool write, bool read,
                        bool lsbFirst, bool bitMode, bool writeFalling, bool readFalling) {
    std::uint32_t firstRead[5] = {};
    // Noted before clocking, because clockOne advances readBits and the placeholders need where
    // this command's bits begin.
    for (int line = 0; line < 5; ++line)
        if (open_[std::size_t(line)]) firstRead[line] = open_[std::size_t(line)]->readBits;
    std::vector<bool> sampled;
    if (read) sampled.reserve(bits);
    for (std::uint32_t i = 0; i < bits; ++i) {
        // Without a write the pin keeps its level, and out may be null because it is not touched.
        bool level = lowValue_ & 0x02;
        if (write) {
            const std::uint8_t byte = out[i / 8];
            const std::uint32_t k = i % 8;
            // Byte 0x01 leaves as 1 first when least significant first, and as 1 last otherwise.
            level = byte & (lsbFirst ? (1u << k) : (0x80u >> k));
        }
        clockOne(level, write, read, lsbFirst, writeFalling, readFalling, sampled);
    }
    if (read) queueRead(bits, bitMode, lsbFirst, sampled, firstRead);
}

void MpsseEngine::clockTms(std::uint8_t value, std::uint32_t bits, bool read, bool writeFalling,
                           bool readFalling) {
    // The data-out pin holds bit 7 while bits 0.. leave on the select pin.
    const bool dataOut = value & 0x80;
    // Set ahead of setLow, so that a transaction opened there records this data-out level.
    lowValue_ = std::uint8_t(dataOut ? lowValue_ | 0x02 : lowValue_ & ~0x02);
    std::vector<bool> sampled;
    std::uint32_t firstRead[5] = {};
    for (std::uint32_t i = 0; i < bits; ++i) {
        const std::uint8_t tms = (value >> i) & 1;
        // Goes through setLow because the changing pin may itself open or finish a transaction.
        setLow(std::uint8_t((lowValue_ & ~0x08) | (tms << 3)), lowDir_);
        // Looked up after the first setLow, which may have just opened the transaction being read.
        if (i == 0)
            for (int line = 0; line < 5; ++line)
                if (open_[std::size_t(line)]) firstRead[line] = open_[std::size_t(line)]->readBits;
        clockOne(dataOut, false, read, true, writeFalling, readFalling, sampled);
    }
    if (read) queueRead(bits, true, true, sampled, firstRead);
}

// Runs one command and returns true, or returns false with the queue untouched when bytes are
// missing or a wait is unmet.
bool MpsseEngine::step() {
    if (waitLevel_) {
        // The awaited pin is bit 5 of the low inputs, taken as high with no target. It is checked
        // before the next opcode is looked at.
        const bool level = target_ ? (target_->lowInputs() & 0x20) != 0 : true;
        if (level != *waitLevel_) return false;
        waitLevel_.reset();
    }
    // Copied, since consume shifts the queue and arg would then see other bytes.
    const std::uint8_t op = pending_[0];
    const std::size_t have = pending_.size();
    auto arg = [&](std::size_t i) { return pending_[i]; };
    auto consume = [&](std::size_t n) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
    };
    auto bad = [&] {
        reply_.push_back(badCommand);
        reply_.push_back(op);
        ++badCommands_;
        updateReady();
        // Drops just the opcode, so the byte after it is read as the next command.
        consume(1);
        return true;
    };

    if (!(op & 0x80)) {
        if (op & 0x40) {
            // Select-pin (TMS) clocking, bit mode and least significant bit first only.
            if (op != 0x4A && op != 0x4B && op != 0x6A && op != 0x6B && op != 0x6E && op != 0x6F)
                return bad();
            if (have < 3) return false;
            // Lengths are sent less one: 0 clocks one bit, 6 clocks seven.
            clockTms(arg(2), (arg(1) & 7) + 1u, op & 0x20, op & 0x01, op & 0x04);
            consume(3);
            return true;
        }
        if (!(op & 0x30)) return bad();
        const bool write = op & 0x10, read = op & 0x20, bitMode = op & 0x02;
        const bool lsb = op & 0x08, wneg = op & 0x01, rneg = op & 0x04;
        if (bitMode) {
            // A read alone carries no data byte.
            const std::size_t need = write ? 3 : 2;
            if (have < need) return false;
            std::uint8_t out = write ? arg(2) : 0;
            clock(&out, (arg(1) & 7) + 1u, write, read, lsb, true, wneg, rneg);
            consume(need);
            return true;
        }
        if (have < 3) return false;
        // Low byte first and less one: 0x03 0x00 means 4 bytes, 0xFF 0xFF means 65536.
        const std::size_t n = std::size_t(arg(1) | arg(2) << 8) + 1;
        const std::size_t need = 3 + (write ? n : 0);
        // Waits for all the data before clocking any, so a write split over several calls runs
        // once and whole.
        if (have < need) return false;
        std::vector<std::uint8_t> out;
        if (write) out.assign(pending_.begin() + 3, pending_.begin() + std::ptrdiff_t(need));
        clock(out.data(), std::uint32_t(n * 8), write, read, lsb, false, wneg, rneg);
        consume(need);
        return true;
    }

    switch (op) {
    case 0x80:
    case 0x82:
        if (have < 3) return false;
        if (op == 0x80) setLow(arg(1), arg(2));
        else {
            highValue_ = arg(1);
            highDir_ = arg(2);
            if (target_) target_->highByteSet(highValue_, highDir_);
        }
        consume(3);
        return true;
    case 0x81:
    case 0x83: {
        std::uint8_t inputs;
        std::uint8_t value, dir;
        if (op == 0x81) {
            inputs = target_ ? target_->lowInputs() : 0xFF;
            // Moves data-out, bit 1, onto data-in, bit 2.
            if (loopback_) inputs = std::uint8_t((inputs & ~0x04) | ((lowValue_ & 0x02) << 1));
            value = lowValue_;
            dir = lowDir_;
        } else {
            inputs = target_ ? target_->highInputs() : 0xFF;
            value = highValue_;
            dir = highDir_;
        }
        // Outputs read back what is driven and inputs what the target shows: value 0x05, direction
        // 0x0F and inputs 0xAC give 0xA5.
        reply_.push_back(std::uint8_t((value & dir) | (inputs & ~dir)));
        updateReady();
        consume(1);
        return true;
    }
    case 0x84:
    case 0x85:
        loopback_ = op == 0x84;
        if (target_) target_->loopbackSet(loopback_);
        consume(1);
        return true;
    case 0x86:
        if (have < 3) return false;
        divisor_ = std::uint16_t(arg(1) | arg(2) << 8);
        if (target_) target_->divisorSet(divisor_);
        consume(3);
        return true;
    case 0x87:
        sendImmediate_ = true;
        consume(1);
        return true;
    case 0x88:
    case 0x89:
        consume(1);
        // Takes effect at the next step, which holds the following command until the pin is high
        // for 0x88 or low for 0x89.
        waitLevel_ = op == 0x88;
        return true;
    default: break;
    }

    // The opcodes below exist just on the H series; elsewhere they are answered as bad commands.
    if (!hSeries_) return bad();
    switch (op) {
    case 0x8A:
    case 0x8B:
        divideBy5_ = op == 0x8B;
        consume(1);
        return true;
    case 0x8C:
    case 0x8D:
    case 0x96:
    case 0x97:
        consume(1);  // three-phase and adaptive clocking: no effect on a model
        return true;
    case 0x8E: {
        if (have < 2) return false;
        // Clocks without data: open transactions count the bits but record none as written or
        // read.
        clock(nullptr, (arg(1) & 7) + 1u, false, false, false, true, false, false);
        consume(2);
        return true;
    }
    case 0x8F: {
        if (have < 3) return false;
        const std::uint32_t n = std::uint32_t(arg(1) | arg(2) << 8) + 1;
        clock(nullptr, n * 8, false, false, false, false, false, false);
        consume(3);
        return true;
    }
    case 0x9E:
        if (have < 3) return false;
        // The two arguments are still consumed, or they would be run as opcodes.
        consume(3);
        return true;
    default: return bad();
    }
}

}  // namespace omra::sim

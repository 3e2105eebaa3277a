// The serial engine of one channel of a dual-channel USB serial-engine chip
// in its synchronous mode: it takes the command stream the host writes,
// drives the pins, clocks bits and queues the bytes the host reads back.
// A chip-select line is a low-byte pin; the bits clocked while it is low
// are one transaction, handed whole to what sits on that line when it rises
// again, so the board models answer it the way they answer any transaction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace omra::sim {

// The bits one chip-select line saw while it was low.
struct WireTransaction {
    int line = -1;
    // Bits driven on the data-out pin by write commands, first bit first,
    // packed most significant bit first.
    std::vector<std::uint8_t> written;
    std::uint32_t writtenBits = 0;
    // Bits written before the host sampled its first bit: the command part
    // of a read.
    std::uint32_t writtenBeforeRead = 0;
    std::uint32_t readBits = 0;
    // The target answers readBits bits here, first bit first, packed most
    // significant bit first. Left short, the missing bits read high.
    std::vector<std::uint8_t> read;
    // How the host clocked: its first write command and its first read command.
    bool writeLsbFirst = false, writeOnFalling = false;
    bool readLsbFirst = false, readOnFalling = false;
    // Levels of the clock and data-out pins as the line went low, and the
    // line's level before it did.
    bool clockLevel = false, dataOutLevel = false, selectLevel = true;
    std::uint64_t clockedBits = 0;  // every clock, written or read or neither
};

class MpsseTarget {
public:
    virtual ~MpsseTarget() = default;
    // A chip-select line rose again after a transaction.
    virtual void transaction(WireTransaction &t) = 0;
    // Levels the input pins read: data-in is bit 2 of the low byte.
    virtual std::uint8_t lowInputs() { return 0xFF; }
    virtual std::uint8_t highInputs() { return 0xFF; }
    // The clock, loopback and high-byte commands, as they are taken.
    virtual void divisorSet(std::uint16_t /*divisor*/) {}
    virtual void loopbackSet(bool /*on*/) {}
    virtual void highByteSet(std::uint8_t /*value*/, std::uint8_t /*directions*/) {}
};

class MpsseEngine {
public:
    // hSeries: the chip knows the H chips' opcodes (60 MHz base, divide by 5,
    // adaptive and three-phase clocking). The C/D chips answer them as bad
    // commands.
    explicit MpsseEngine(MpsseTarget *target = nullptr, bool hSeries = false)
        : target_(target), hSeries_(hSeries) {}

    // Low-byte pin of chip-select lines 0..4.
    static constexpr std::array<int, 5> chipSelectPins{3, 4, 5, 6, 7};
    static constexpr std::uint8_t badCommand = 0xFA;

    // Takes bytes the host wrote; a command cut by the end of a write is
    // completed by the next one.
    void write(const std::uint8_t *bytes, std::size_t count);
    // Bytes ready for the host. A read inside an open transaction is ready
    // once the transaction's chip-select line rises.
    std::size_t replyReady() const { return ready_; }
    std::size_t take(std::uint8_t *out, std::size_t max);
    // Bytes sent but not yet interpreted (a cut command, or a stalled wait).
    std::size_t unparsed() const { return pending_.size(); }

    // Back to power-on: as when the channel leaves and re-enters the mode.
    void reset();
    // Drops what is buffered: bytes the host sent and the engine has not
    // interpreted (toEngine), replies the host has not read (fromEngine).
    void dropBuffers(bool toEngine, bool fromEngine);
    // The host asked the chip to flush: send-immediate was seen since the
    // last call.
    bool takeSendImmediate() {
        bool f = sendImmediate_;
        sendImmediate_ = false;
        return f;
    }

    // ---- state, for tests and the chip ----
    std::uint8_t lowValue() const { return lowValue_; }
    std::uint8_t lowDirection() const { return lowDir_; }
    std::uint8_t highValue() const { return highValue_; }
    std::uint8_t highDirection() const { return highDir_; }
    std::uint16_t divisor() const { return divisor_; }
    std::uint32_t clockHz() const;
    bool loopback() const { return loopback_; }
    bool stalled() const { return waitLevel_.has_value(); }
    std::uint64_t clockedBits() const { return clockedBits_; }
    std::uint64_t badCommands() const { return badCommands_; }
    // Level a chip-select line has now (an input line floats high).
    bool selectLevel(int line) const;

private:
    struct Placeholder {
        std::size_t at;        // index in reply_
        int line;              // transaction that answers it
        std::uint32_t first;   // index of its first bit among the transaction's reads
        std::uint32_t bits;
        bool bitMode, lsbFirst;
    };

    // Interprets one command at the head of pending_; false when it is not
    // complete yet.
    bool step();
    void clock(const std::uint8_t *out, std::uint32_t bits, bool write, bool read, bool lsbFirst,
               bool bitMode, bool writeFalling, bool readFalling);
    void clockTms(std::uint8_t value, std::uint32_t bits, bool read, bool writeFalling,
                  bool readFalling);
    // One clock: the data-out level, whether it is written and sampled.
    void clockOne(bool dataOut, bool written, bool sampled, bool lsbFirst, bool writeFalling,
                  bool readFalling, std::vector<bool> &loopbackBits);
    void setLow(std::uint8_t value, std::uint8_t direction);
    void finishTransaction(int line);
    void queueRead(std::uint32_t bits, bool bitMode, bool lsbFirst,
                   const std::vector<bool> &loopbackBits, std::uint32_t firstRead[5]);
    void updateReady();
    bool inputDataLevel() const;

    MpsseTarget *target_;
    bool hSeries_;
    std::deque<std::uint8_t> pending_;
    std::vector<std::uint8_t> reply_;
    std::size_t ready_ = 0;
    std::vector<Placeholder> placeholders_;

    std::uint8_t lowValue_ = 0, lowDir_ = 0, highValue_ = 0, highDir_ = 0;
    std::uint16_t divisor_ = 0;
    bool loopback_ = false;
    bool divideBy5_ = true;  // H chips start on the 12 MHz compatible base
    bool sendImmediate_ = false;
    std::optional<bool> waitLevel_;  // waiting for GPIOL1 to reach this level
    std::uint64_t clockedBits_ = 0;
    std::uint64_t badCommands_ = 0;

    std::array<std::optional<WireTransaction>, 5> open_{};
};

}  // namespace omra::sim

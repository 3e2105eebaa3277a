// A whole ADC test bench in memory: the USB chips of both boards, the device
// models on their SPI lines, the capture board's FIFO channel, and virtual
// time. It implements the SPI engine, the USB device library and the clock,
// so the library runs against it unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usb/clock.hpp"
#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

namespace omra::sim {


// Status the bench reports for a failure of its own (bad handle, no such
// device); the library only tests statuses against zero.
inline constexpr Status simFailure = 0x51;

enum class Op {
    countDevices,
    getDeviceNameAndLocation,
    openByNameAndLocation,
    closeChannel,
    initChannel,
    setClockDivisor,
    setUpperPins,
    readUpperPins,
    writeTransaction,
    readTransaction,
    buildDeviceList,
    fetchDeviceList,
    openByLocation,
    setTimeouts,
    write,
    read,
    purge,
    close,
    readUserMemory,
    sleep,
};
const char *opName(Op op);

// How a transaction was framed. A write leaves the read fields 0, a read
// leaves dataFlag 0; the start condition carries the chip-select line.
struct SpiFrame {
    usb::SpiStartCondition start{};
    Word writeBitOrder = 0;
    Word writeClockEdge = 0;
    Word controlBits = 0;
    Word dataFlag = 0;  // write: 1 with a data phase
    Word readBitOrder = 0;
    Word readClockEdge = 0;
    Word dataBits = 0;  // bits written after the control bits, or bits read

    bool operator==(const SpiFrame &) const = default;
};
std::ostream &operator<<(std::ostream &out, const SpiFrame &frame);

// One call into the bench, as it was made. What the call passed besides its
// handle, line and bytes is read through the accessor named for it; asking
// a call for something its operation does not pass throws std::logic_error.
class CallRecord {
public:
    Op op = Op::sleep;
    Word handle = 0;                    // SPI handle, or the USB handle's value
    int line = -1;                      // chip-select line of a transaction
    std::vector<std::uint8_t> control;  // control bytes of a transaction
    std::vector<std::uint8_t> data;     // data bytes written or read
    Status status = 0;
    std::uint64_t timeUs = 0;           // virtual time when the call began

    // sleep
    Word sleepMs() const;
    // countDevices, buildDeviceList: the count reported
    Word count() const;
    // getDeviceNameAndLocation
    Word index() const;
    Word nameSize() const;
    // openByNameAndLocation, openByLocation
    Word locationId() const;
    // openByLocation
    Word openMode() const;
    // initChannel, setClockDivisor
    Word divisor() const;
    // setUpperPins
    const usb::ChipSelectLevels &chipSelects() const;
    const usb::UpperPinSettings &pins() const;
    // readUpperPins: the levels reported
    const usb::UpperPinLevels &levels() const;
    // writeTransaction, readTransaction
    const SpiFrame &frame() const;
    Word controlBits() const { return frame().controlBits; }
    Word dataFlag() const { return frame().dataFlag; }
    Word dataBits() const { return frame().dataBits; }
    // setTimeouts
    Word readTimeoutMs() const;
    Word writeTimeoutMs() const;
    // write, read, readUserMemory: the bytes asked for
    Word bytesAsked() const;
    // read: the bytes delivered
    Word bytesDelivered() const;
    // purge
    Word mask() const;

private:
    friend class SimBench;
    void expect(std::initializer_list<Op> ops, const char *what) const;

    // One slot per meaning; each operation fills the ones its accessors read.
    Word sleepMs_ = 0, count_ = 0, index_ = 0, nameSize_ = 0, locationId_ = 0, openMode_ = 0,
         divisor_ = 0, readTimeoutMs_ = 0, writeTimeoutMs_ = 0, bytesAsked_ = 0,
         bytesDelivered_ = 0, mask_ = 0;
    usb::ChipSelectLevels chipSelects_{};
    usb::UpperPinSettings pins_{};
    usb::UpperPinLevels levels_{};
    SpiFrame frame_{};
};

// Makes chosen calls fail with a chosen status.
class FaultPlan {
public:
    // The nth call (1-based) of op fails; line -1 counts calls on any line.
    void failNth(Op op, std::uint64_t nth, Status status, int line = -1);
    // Every call of op from the nth on fails.
    void failFrom(Op op, std::uint64_t nth, Status status, int line = -1);
    void clear() { rules_.clear(); }
    bool empty() const { return rules_.empty(); }

    // Counts the call and gives the status it must fail with, if any.
    std::optional<Status> onCall(Op op, int line);

private:
    struct Rule {
        Op op;
        int line;
        std::uint64_t nth;
        bool onwards;
        Status status;
        std::uint64_t seen = 0;
    };
    std::vector<Rule> rules_;
};

class SimBench;

// A device on one chip-select line. Models decode the bits the way the chip does.
class SpiDeviceModel {
public:
    virtual ~SpiDeviceModel() = default;
    virtual Status write(SimBench &bench, const std::vector<std::uint8_t> &control,
                         Word controlBits, const std::vector<std::uint8_t> &data,
                         Word dataBits) = 0;
    // out has room for (dataBits + 7) / 8 bytes.
    virtual Status read(SimBench &bench, const std::vector<std::uint8_t> &control,
                        Word controlBits, Word dataBits, std::uint8_t *out) = 0;
    // How many of the bits of a write are its command, when the write reaches
    // the chip as one stream of bits (on real pins nothing marks the end of
    // the command): all of them unless the chip frames a command and data.
    virtual Word commandBitsOfWrite(const std::vector<std::uint8_t> & /*bits*/,
                                    Word bitCount) const {
        return bitCount;
    }
};

// The capture board's second channel: bytes the FPGA streams out, read in
// blocks by the host.
class FifoChannel {
public:
    void push(const std::uint8_t *bytes, std::size_t count) {
        pending.insert(pending.end(), bytes, bytes + count);
    }
    std::deque<std::uint8_t> pending;
    // Fault knob: the nth read (1-based) delivers this many bytes fewer.
    std::uint64_t shortReadNth = 0;
    Word shortReadBy = 0;
    std::uint64_t reads = 0;
    std::uint64_t purges = 0;
    Word readTimeoutMs = 0;
    Word writeTimeoutMs = 0;
    std::vector<std::uint8_t> written;  // bytes the host wrote to the channel
};

// One dual-channel USB serial-engine chip.
struct SimChip {
    std::string spiName;  // name the SPI engine lists for channel A
    Word type = 4;        // device type code in both records
    Word locationA = 0;   // location id of the first (SPI) channel
    Word locationB = 0;   // location id of the second channel
    std::vector<std::uint8_t> userMemory;  // what a user-memory read delivers
    bool userMemoryReadable = true;

    std::array<std::shared_ptr<SpiDeviceModel>, 5> lines{};  // chip-select lines 0..4
    std::shared_ptr<FifoChannel> fifo;  // second channel's data path, if any

    // Upper pins of the SPI channel. Pin 2 reads 1 from pin2RiseDelayMs after
    // the channel was last initialised (never when pin2NeverRises).
    Word pin2Level = 1;
    std::uint64_t pin2RiseDelayMs = 0;
    bool pin2NeverRises = false;
    std::uint64_t initialisedAtUs = 0;

    // What the host last set on the SPI channel.
    Word lastInitDivisor = 0xFFFFFFFF;
    Word lastClockDivisor = 0xFFFFFFFF;
    usb::ChipSelectLevels chipSelects{};
    usb::UpperPinSettings pins{};
};

class SimBench : public usb::SpiEngine, public usb::UsbDevice, public usb::Clock {
public:
    SimBench();
    ~SimBench() override;

    // ---- building the bench ----
    SimChip &addChip(SimChip chip);
    std::vector<SimChip> chips;
    // Order of the device records as (chip index, channel 0/1). Empty: every
    // chip's first channel in chip order, then every second channel.
    std::vector<std::pair<std::size_t, int>> recordOrder;
    std::vector<std::pair<std::size_t, int>> records() const;

    FaultPlan faults;
    // Virtual cost of every call into the bench: a USB round trip.
    std::uint64_t callCostUs = 1000;

    // ---- what happened ----
    // Every call, oldest first; with logLimit set, at least the last
    // logLimit calls and at most twice as many (a host's bench that runs
    // for hours keeps its memory; a test's keeps everything).
    std::vector<CallRecord> log;
    std::size_t logLimit = 0;
    // Called when old calls were dropped, so the models drop their old
    // records too.
    std::function<void()> onLogTrimmed;
    std::uint64_t nowUs() const { return nowUs_; }
    std::uint64_t sleptMs() const { return sleptMs_; }
    void advanceUs(std::uint64_t us) { nowUs_ += us; }
    std::vector<CallRecord> calls(Op op) const;
    std::vector<CallRecord> transactions(int line = -1) const;
    void clearLog() { log.clear(); }
    // Handles that are open now (SPI and USB alike).
    std::size_t openHandles() const;

    // Chip and model behind an open handle, for models and tests.
    SimChip *chipOfHandle(Word handle);

    // ---- usb::Clock ----
    void sleepMs(std::uint32_t ms) override;
    std::uint64_t nowMs() override { return nowUs_ / 1000; }

    // ---- usb::SpiEngine ----
    Status countDevices(Word *count) override;
    Status getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                    Word *locationId) override;
    Status openByNameAndLocation(const char *name, Word locationId, Word *handle) override;
    Status closeChannel(Word handle) override;
    Status initChannel(Word handle, Word clockDivisor) override;
    Status setClockDivisor(Word handle, Word clockDivisor, Word *frequency) override;
    Status setUpperPins(Word handle, const usb::ChipSelectLevels *chipSelects,
                        const usb::UpperPinSettings *pins) override;
    Status readUpperPins(Word handle, usb::UpperPinLevels *levels) override;
    Status writeTransaction(Word handle, const usb::SpiStartCondition *start,
                            Word writeBitOrder, Word writeClockEdge, Word controlBitCount,
                            const std::uint8_t *controlBytes, Word controlByteCount,
                            Word dataFlag, Word dataBitCount, const std::uint8_t *dataBytes,
                            Word dataByteCount, const usb::SpiWaitForWrite *wait,
                            const usb::UpperPinStates *pins) override;
    Status readTransaction(Word handle, const usb::SpiStartCondition *start,
                           Word writeBitOrder, Word writeClockEdge, Word controlBitCount,
                           const std::uint8_t *controlBytes, Word controlByteCount,
                           Word readBitOrder, Word readClockEdge, Word dataBitCount,
                           std::uint8_t *dataBytes, Word *byteCount,
                           const usb::UpperPinStates *pins) override;

    // ---- usb::UsbDevice ----
    Status buildDeviceList(Word *count) override;
    Status fetchDeviceList(usb::DeviceRecord *records, Word *count) override;
    Status openByLocation(Word locationId, Word openMode, usb::DeviceHandle *handle) override;
    Status setTimeouts(usb::DeviceHandle handle, Word readMs, Word writeMs) override;
    Status write(usb::DeviceHandle handle, const void *buffer, Word count,
                 Word *written) override;
    Status read(usb::DeviceHandle handle, void *buffer, Word count, Word *read) override;
    Status purge(usb::DeviceHandle handle, Word mask) override;
    Status close(usb::DeviceHandle handle) override;
    Status readUserMemory(usb::DeviceHandle handle, std::uint8_t *buffer, Word size,
                          Word *read) override;

private:
    struct OpenHandle {
        std::size_t chip;
        int channel;   // 0 = first (SPI), 1 = second
        bool spi;      // opened through the SPI engine
    };
    // Starts a call: charges its cost, logs it, consults the fault plan.
    std::size_t begin(Op op, Word handle, int line = -1);
    // Appends a record, dropping the oldest ones past the limit.
    void record(CallRecord call);
    Status finish(std::size_t call, Status status);
    OpenHandle *findHandle(Word handle);
    Word newHandle(std::size_t chip, int channel, bool spi);

    std::uint64_t nowUs_ = 0;
    std::uint64_t sleptMs_ = 0;
    Word nextHandle_ = 0x1A2B0001;
    std::vector<std::pair<Word, OpenHandle>> handles_;
    std::optional<Status> pendingFault_;
};

}  // namespace omra::sim

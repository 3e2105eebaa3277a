// The bench's USB chips as the FTDI backend's transport sees them: each
// chip of a simulated bench becomes a dual-channel serial-engine chip on a
// USB port, with an EEPROM holding its strings and user memory, its channel
// A a command processor whose chip-select lines reach the bench's models,
// and its channel B the capture board's FIFO at its wire rate. Everything
// runs in the bench's virtual time, and the faults real chips show (empty
// reads, status-only packets, a stalled FIFO, unplugging and plugging back,
// a late or failed answer, a channel left in another mode, a blank or small
// EEPROM) can be switched on per chip.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/ftdi_eeprom.hpp"
#include "sim/mpsse_engine.hpp"
#include "sim/sim_bench.hpp"
#include "usb/ftdi/ftdi_transport.hpp"

namespace omra::sim {

namespace ftdi = usb::ftdi;

// Modem and line status bytes of an idle C/D chip, at the head of every packet.
inline constexpr std::uint8_t modemStatusIdle = 0x31;
inline constexpr std::uint8_t lineStatusIdle = 0x60;
inline constexpr std::uint8_t lineStatusOverrun = 0x02;

// Appends payload as packets of packetSize bytes, each led by the two status
// bytes; a payload that is not a whole number of packets ends with a short
// one, and an empty payload is one packet of the status bytes alone.
void appendPackets(std::vector<std::uint8_t> &out, const std::uint8_t *payload, std::size_t count,
                   std::size_t packetSize, std::uint8_t lineStatus = lineStatusIdle);

// The capture board's FIFO as the chip's channel B sees it: bytes the FPGA
// has to send cross the wire at wireBytesPerSecond into the chip's buffer.
struct FifoWire {
    double wireBytesPerSecond = 1.0e6;
    std::size_t chipBufferBytes = 384;
    // Off: the FPGA waits while the chip's buffer is full. On: it does not,
    // and the bytes that find the buffer full are lost.
    bool overrunSwitch = false;
    bool stalled = false;  // no byte crosses (the FPGA side hangs)
    std::uint64_t lostBytes = 0;
};

// Faults of one emulated chip.
struct ChipFaults {
    // The next reads of a channel end at once with no bytes at all.
    std::uint32_t zeroLengthReads = 0;
    // Every nth packet of channel B is the status bytes alone, ending its
    // transfer early while data is still waiting (0: never).
    std::uint32_t statusOnlyEvery = 0;
    // The chip leaves the bus once channel B has delivered this many data bytes.
    std::uint64_t unplugAfterFifoBytes = std::numeric_limits<std::uint64_t>::max();
    // The next answers of channel A's command processor leave the chip
    // lateAnswerMs after their command (a chip held up, a slow hub), each
    // holding back what the commands after it answer.
    std::uint32_t lateAnswers = 0;
    std::uint32_t lateAnswerMs = 1500;
    // The next bulk IN transfers of channel A fail with an I/O error; what
    // the chip had to send stays in it.
    std::uint32_t failedReads = 0;
    ftdi::Access access = ftdi::Access::ok;  // denied: the device node's permissions
    bool busy = false;                       // claimed by another process
};

class FtdiEmulator : public ftdi::Transport {
public:
    // Presents every chip of bench, which must outlive the emulator.
    explicit FtdiEmulator(SimBench &bench);
    ~FtdiEmulator() override;

    struct Port;
    struct Chip {
        std::size_t benchChip = 0;
        ftdi::PortPath path;
        std::uint16_t release = ftdi::releaseC_D;
        std::string manufacturer, product, serial;
        // The EEPROM's size; its image is built from the strings and the
        // bench's user memory as they are when the host reads it, unless
        // image holds one of its own (a blank part, a damaged image).
        std::size_t eepromSize = 256;
        std::optional<EepromImage> image;
        bool attached = true;
        // The device number on its bus: a new one each time the chip is
        // plugged in, as USB gives it.
        std::uint8_t address = 0;
        ChipFaults faults;
        FifoWire fifo;
        std::shared_ptr<Port> port[2];
        std::uint64_t fifoBytesDelivered = 0;
    };

    std::vector<Chip> chips;
    // Virtual time of a bulk OUT transfer that reaches none of the bench's
    // operations; one that does costs what the bench charges them (a USB
    // round trip each), so an SPI engine operation costs here what it costs
    // on the simulated bench.
    std::uint64_t writeCostUs = 1000;
    // What a control request costs, and an IN transfer that finds nothing.
    std::uint64_t controlCostUs = 1000;
    std::uint64_t emptyReadCostUs = 1000;
    // Off for a long-running host, whose writes would pile up.
    bool keepWrites = true;

    // The EEPROM image of a chip as the host would read it now.
    EepromImage eeprom(std::size_t chip) const;
    // Takes the chip off the bus now: its open channels fail as disconnected.
    void unplug(std::size_t chip);
    // Plugs an unplugged chip in again, at the same port with a new address:
    // a new device, whose channels are unclaimed and in their reset mode.
    // Channels still open on the old one stay dead.
    void replug(std::size_t chip);
    // The FPGA has the bytes in its FIFO channel from now on (for bytes pushed
    // by a test; a read-out command through channel A does this itself).
    void fifoFilledNow(std::size_t chip);
    // Puts a channel in a mode, as another program could have left it.
    void leaveInMode(std::size_t chip, ftdi::Interface which, ftdi::BitMode mode);
    // Channels open now, over all chips.
    std::size_t openChannels() const;
    // The serial engine of a chip's channel A, for tests.
    MpsseEngine &engine(std::size_t chip);
    // Every bulk OUT transfer a channel received, in order: the golden streams
    // (kept while keepWrites is on).
    std::vector<std::vector<std::uint8_t>> &written(std::size_t chip, ftdi::Interface which);

    SimBench &bench() { return bench_; }

    // ---- ftdi::Transport ----
    ftdi::Result listDevices(std::vector<ftdi::DeviceInfo> &devices) override;
    ftdi::Result open(const ftdi::PortPath &path, ftdi::Interface which,
                      std::unique_ptr<ftdi::Channel> &channel) override;
    std::string lastError() const override { return error_; }

private:
    friend class EmulatedChannel;
    std::shared_ptr<Port> makePort(std::size_t chip, int iface, bool h);

    SimBench &bench_;
    std::string error_;
    std::uint8_t nextAddress_ = 10;
};

}  // namespace omra::sim

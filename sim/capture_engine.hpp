// The FPGA's capture engine: it owns CaptureStartAddress, CaptureEndAddress,
// CaptureSetup, CaptureCommand and CaptureStatus of the register port.
// Arming (command 2) records the programmed byte range of capture memory
// from the signal source on the selected port and is complete after the
// time its sample count takes at the port's sampling rate; the read-out
// (command 4) streams the programmed range into the FIFO channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/fpga_register_port.hpp"
#include "sim/signal_source.hpp"

namespace omra::sim {

class CaptureEngine : public FpgaBehaviour {
public:
    CaptureEngine(std::shared_ptr<FifoChannel> fifo, std::shared_ptr<SignalSource> source)
        : fifo(std::move(fifo)), source(std::move(source)) {}

    void onWrite(SimBench &bench, FpgaRegisterPort &port, std::uint8_t reg, std::uint32_t value,
                 int bits) override;
    std::optional<std::uint8_t> onRead(SimBench &bench, FpgaRegisterPort &port,
                                       std::uint8_t reg) override;

    std::shared_ptr<FifoChannel> fifo;
    std::shared_ptr<SignalSource> source;

    // Capture memory, addressed in bytes; never-written bytes read 0xCC.
    std::vector<std::uint8_t> memory;
    static constexpr std::uint8_t unwritten = 0xCC;

    // ---- knobs ----
    // OR-ed into every read of CaptureCommand: a board stuck busy.
    std::uint8_t busyBits = 0;
    // CaptureStatus bits forced to 1 or to 0 on every read.
    std::uint8_t statusStuckHigh = 0;
    std::uint8_t statusStuckLow = 0;
    // The read-out-complete bit rises this long after the read-out starts.
    std::uint64_t readoutDelayUs = 0;
    // Bits 4..7 of CaptureSetup as read back (the written bits 0..3 read as written).
    std::uint8_t setupReadBits = 0;

    // ---- what happened ----
    struct Capture {
        std::uint8_t port;
        std::uint32_t firstByte, lastByte;
        std::uint64_t firstSample;  // index of the source's first sample
        std::uint64_t startUs, doneUs;
    };
    struct Readout {
        std::uint32_t firstByte, lastByte;
        std::uint64_t startUs;
    };
    std::vector<Capture> captures;
    std::vector<Readout> readouts;
    // The source runs on: each capture continues where the last one ended.
    std::uint64_t nextSample = 0;

    std::uint8_t statusNow(const SimBench &bench) const;

private:
    void arm(SimBench &bench, FpgaRegisterPort &port);
    void startReadout(SimBench &bench, FpgaRegisterPort &port);
    void reserve(std::uint32_t lastByte);

    bool captured_ = false;  // armed and recorded; complete from captureDoneUs_ on
    std::uint64_t captureDoneUs_ = 0;
    bool readingOut_ = false;
    std::uint64_t readoutDoneUs_ = 0;
};

}  // namespace omra::sim

// The simulated FPGA's capture engine: arming, capture time and read-out.
#include "sim/capture_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace omra::sim {

namespace {

constexpr std::uint8_t captureStartAddress = 0;
constexpr std::uint8_t captureEndAddress = 3;
constexpr std::uint8_t captureSetup = 6;
constexpr std::uint8_t captureCommand = 7;
constexpr std::uint8_t captureStatus = 8;

constexpr std::uint8_t bitCaptureDone = 0x02;
constexpr std::uint8_t bitReadoutDone = 0x04;

}  // namespace

// Takes the last address, not a size: a range ending at byte 4095 needs 4096 bytes. Growing leaves
// earlier contents in place.
void CaptureEngine::reserve(std::uint32_t lastByte) {
    if (memory.size() <= lastByte) memory.resize(std::size_t(lastByte) + 1, unwritten);
}

void CaptureEngine::arm(SimBench &bench, FpgaRegisterPort &port) {
    const std::uint32_t first = port.regs[captureStartAddress] & 0xFFFFFF;
    const std::uint32_t last = port.regs[captureEndAddress] & 0xFFFFFF;
    const std::uint8_t setup = std::uint8_t(port.regs[captureSetup]);
    // Cleared before the enable check, so arming with setup bit 1 off, or with an inverted range,
    // still drops the done bit of an earlier capture.
    captured_ = false;
    readingOut_ = false;
    if (!(setup & 0x02) || last < first) return;  // not enabled: nothing is recorded
    const std::uint8_t inputPort = (setup >> 2) & 1;
    // A pair takes four bytes and both addresses are inclusive, so 0 to 4095 gives 1024 pairs. One
    // to three leftover bytes are not counted.
    const std::uint64_t pairs = (std::uint64_t(last) - first + 1) / 4;

    reserve(last);
    // Must follow reserve, which may move the buffer this pointer goes into. Without a source or a
    // sampling clock the range keeps its former bytes.
    if (source && port.sampleRateHz > 0)
        source->fillPairs(inputPort, nextSample, pairs, port.sampleRateHz, &memory[first]);
    // Without a sampling clock the capture never completes.
    const std::uint64_t durationUs =
        port.sampleRateHz > 0 ? std::uint64_t(std::ceil(double(pairs) * 1e6 / port.sampleRateHz))
                              : std::numeric_limits<std::uint64_t>::max() / 2;
    // The endless duration is half the 64-bit maximum, which leaves room to add the current time
    // without wrapping. Real durations round up: 1024 pairs at 250 MHz take 4.096 µs and count as
    // 5.
    captures.push_back({inputPort, first, last, nextSample, bench.nowUs(), bench.nowUs() + durationUs});
    nextSample += pairs;
    captured_ = true;
    captureDoneUs_ = bench.nowUs() + durationUs;
}

void CaptureEngine::startReadout(SimBench &bench, FpgaRegisterPort &port) {
    const std::uint32_t first = port.regs[captureStartAddress] & 0xFFFFFF;
    const std::uint32_t last = port.regs[captureEndAddress] & 0xFFFFFF;
    // Logged and timed before the range and FIFO checks, so the read-out-done bit rises even when
    // nothing is pushed.
    readouts.push_back({first, last, bench.nowUs()});
    readingOut_ = true;
    readoutDoneUs_ = bench.nowUs() + readoutDelayUs;
    if (last < first || !fifo) return;
    reserve(last);
    fifo->push(&memory[first], std::size_t(last - first) + 1);
}

void CaptureEngine::onWrite(SimBench &bench, FpgaRegisterPort &port, std::uint8_t reg,
                            std::uint32_t value, int) {
    if (reg != captureCommand) return;
    if (value == 2) arm(bench, port);
    else if (value == 4) startReadout(bench, port);
}

std::uint8_t CaptureEngine::statusNow(const SimBench &bench) const {
    std::uint8_t status = 0;
    if (captured_ && bench.nowUs() >= captureDoneUs_) status |= bitCaptureDone;
    if (readingOut_ && bench.nowUs() >= readoutDoneUs_) status |= bitReadoutDone;
    // The low mask is applied last and wins where both knobs name a bit: 0x06 with statusStuckLow
    // 0x02 reads 0x04.
    return std::uint8_t((status | statusStuckHigh) & ~statusStuckLow);
}

std::optional<std::uint8_t> CaptureEngine::onRead(SimBench &bench, FpgaRegisterPort &port,
                                                  std::uint8_t reg) {
    switch (reg) {
    case captureSetup:
        // With 0x36 written and setupReadBits 0xA0, this reads 0xA6.
        return std::uint8_t((port.regs[captureSetup] & 0x0F) | (setupReadBits & 0xF0));
    case captureCommand:
        return std::uint8_t(port.regs[captureCommand] | busyBits);
    case captureStatus:
        return statusNow(bench);
    default:
        return std::nullopt;
    }
}

}  // namespace omra::sim

// One capture: arm, wait, read out, split and convert.
#include "capture/acquisition.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "capture/capture_port.hpp"
#include "capture/capture_trace.hpp"
#include "capture/sample_format.hpp"
#include "omra/omra.h"

namespace omra::capture {

namespace {

// Takes one capture from arming the board to converted samples. acquireSamples checks its
// arguments and gets the byte buffer before touching the board, then calls armCapture, repeats
// pollCaptureDone against a deadline and lets readCaptureFifo stream the bytes into memory.
// Capture and read-out share the address and command registers, so the read-out may be programmed
// only once the capture is complete. Each four-byte pair is then split into one word per channel,
// and convertSamples fills the caller's arrays.
inline constexpr std::uint8_t highestDeviceType = 58;

// Zero-filled working buffer, or null when there is no memory for it.
template <class T>
std::unique_ptr<T[]> allocateZeroed(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

Status writeIdle(Devices &d, Word fpgaHandle) {
    return fpgaWriteRegister8(d, fpgaHandle, CaptureCommand, commandIdle);
}

// Ends a capture that went wrong after the arming, with the status of what
// went wrong. Without the idle write one failed call would leave the board
// capturing or reading out, and every later capture would find it busy; a
// failed idle write is tried once more, and what the board says changes
// nothing.
Status abandon(Devices &d, Word fpgaHandle, Status status) {
    if (writeIdle(d, fpgaHandle) != 0) (void)writeIdle(d, fpgaHandle);
    return status;
}

}  // namespace

Status armCapture(Devices &d, Word fpgaHandle, std::uint32_t firstPair, std::uint32_t pairs,
                  std::uint8_t port, std::int32_t enable) {
    if (fpgaHandle == 0) return OMRA_ERR_FAILED;
    if (port > 1) return OMRA_ERR_BAD_PORT;
    std::uint8_t command = 0;
    if (Status s = fpgaReadRegister(d, fpgaHandle, CaptureCommand, &command)) return s;
    // Checked before the first write, so a capture or read-out in progress keeps its addresses and
    // setup.
    if (command & 0x0F) return OMRA_ERR_CAPTURE_BUSY;
    if (Status s = fpgaWriteRegister24(d, fpgaHandle, CaptureStartAddress, bytesPerPair * firstPair))
        return s;
    if (Status s = fpgaWriteRegister24(d, fpgaHandle, CaptureEndAddress, bytesPerPair * pairs - 1))
        return s;
    // Any nonzero enable sets bit 1: port 1 enabled gives 6, port 0 enabled gives 2, port 0
    // disabled gives 0.
    const std::uint8_t setup = std::uint8_t((port & 1) * 4 + (enable ? 2 : 0));
    if (Status s = fpgaWriteRegister8(d, fpgaHandle, CaptureSetup, setup)) return s;
    // Written last because this starts the capture, which needs the addresses and setup in place.
    return fpgaWriteRegister8(d, fpgaHandle, CaptureCommand, commandCapture);
}

Status pollCaptureDone(Devices &d, Word fpgaHandle, std::int32_t *waiting) {
    if (fpgaHandle == 0) return OMRA_ERR_FAILED;
    std::uint8_t status = 0;
    if (Status s = fpgaReadRegister(d, fpgaHandle, CaptureStatus, &status)) return s;
    *waiting = (status & statusCaptureDone) ? 0 : 1;
    return 0;
}

Status readCaptureFifo(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                       std::uint32_t firstByte, std::uint32_t byteCount,
                       std::uint8_t *destination, std::uint32_t *received) {
    if (fpgaHandle == 0) return OMRA_ERR_FAILED;
    if (fifoHandle == nullptr) return abandon(d, fpgaHandle, OMRA_ERR_FAILED);
    // Drops bytes left in the channel from earlier use. It has to come before the read-out
    // command, or it could discard the start of this capture's data.
    if (d.usb.purge(fifoHandle, usb::purgeReceiveAndTransmit) != 0)
        return abandon(d, fpgaHandle, OMRA_ERR_FIFO_PURGE);

    // Rounds up so that a partial last block is read too: 10000 bytes give 14095 / 4096 = 3
    // blocks, the last of 1808 bytes.
    const std::uint32_t blocks = (byteCount + (usb::fifoBlockBytes - 1)) / usb::fifoBlockBytes;
    if (Status s = fpgaWriteRegister24(d, fpgaHandle, CaptureStartAddress, firstByte))
        return abandon(d, fpgaHandle, s);
    if (Status s = fpgaWriteRegister24(d, fpgaHandle, CaptureEndAddress, byteCount - 1))
        return abandon(d, fpgaHandle, s);
    if (Status s = fpgaWriteRegister8(d, fpgaHandle, CaptureCommand, commandReadout))
        return abandon(d, fpgaHandle, s);

    *received = 0;
    std::uint8_t block[usb::fifoBlockBytes];
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint32_t offset = b * usb::fifoBlockBytes;
        const Word size = std::min<std::uint32_t>(byteCount - offset, usb::fifoBlockBytes);
        Word got = 0;
        if (d.usb.read(fifoHandle, block, size, &got) != 0)
            return abandon(d, fpgaHandle, OMRA_ERR_FIFO_READ);
        *received += got;
        // A read that reports success but delivers too little fails as well. Its bytes are counted
        // in *received but not copied to destination.
        if (got < size) return abandon(d, fpgaHandle, OMRA_ERR_FIFO_READ);
        std::memcpy(destination + offset, block, size);
    }

    std::uint8_t status = 0;
    if (Status s = fpgaReadRegister(d, fpgaHandle, CaptureStatus, &status))
        return abandon(d, fpgaHandle, s);
    // The bit is tested before the first pause, so a finished read-out costs no wait. Otherwise up
    // to 100 re-reads follow, and the 101st pause ends in the timeout, after about 2 seconds of
    // sleeping.
    for (std::uint32_t pauses = 0; !(status & statusReadoutDone);) {
        d.clock.sleepMs(readoutPauseMs);
        if (++pauses > readoutMaxPauses) return abandon(d, fpgaHandle, OMRA_ERR_READOUT_TIMEOUT);
        if (Status s = fpgaReadRegister(d, fpgaHandle, CaptureStatus, &status))
            return abandon(d, fpgaHandle, s);
    }
    // The data is complete here, but a failed idle write still fails the call, even when the
    // second try succeeds.
    if (Status s = writeIdle(d, fpgaHandle)) {
        (void)writeIdle(d, fpgaHandle);
        return s;
    }
    return 0;
}

Status acquireSamples(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                      std::uint32_t patternSize, std::uint8_t reverseBits, std::uint8_t port,
                      std::uint8_t lvdsMode, std::uint8_t deviceType, std::uint16_t *dataCh0,
                      std::uint16_t *dataCh1) {
    writeCaptureTraceHeader(fpgaHandle, fifoHandle, patternSize, port, lvdsMode, deviceType);
    if (deviceType > highestDeviceType) return OMRA_ERR_BAD_MODE;
    // Zero pairs, or more than the 24-bit end address can reach, cannot be captured.
    if (patternSize == 0 || patternSize > maxPatternSize) return OMRA_ERR_BAD_PATTERN_SIZE;

    const std::uint32_t byteCount = bytesPerPair * patternSize;
    auto raw = allocateZeroed<std::uint8_t>(byteCount);
    if (!raw) return OMRA_ERR_NO_MEMORY;

    if (Status s = armCapture(d, fpgaHandle, 0, patternSize, port, 1)) return s;

    // Without a pause between the reads: the capture of a few thousand pairs
    // is over within a few polls. A board that never finishes is let go.
    const std::uint64_t deadline = d.clock.nowMs() + captureDoneDeadlineMs;
    // Starts as 1 to force a first poll. The deadline counts only while the capture is still
    // waiting, so one found complete by a late poll is accepted.
    for (std::int32_t waiting = 1; waiting;) {
        if (Status s = pollCaptureDone(d, fpgaHandle, &waiting)) return abandon(d, fpgaHandle, s);
        if (waiting && d.clock.nowMs() >= deadline)
            return abandon(d, fpgaHandle, OMRA_ERR_CAPTURE_TIMEOUT);
    }
    d.clock.sleepMs(pauseAfterCaptureMs);

    std::uint32_t received = 0;
    // Needs no abandon, because readCaptureFifo itself returns the board to idle when it fails.
    if (Status s = readCaptureFifo(d, fpgaHandle, fifoHandle, 0, byteCount, raw.get(), &received))
        return s;
    d.clock.sleepMs(pauseAfterReadoutMs);

    // The board is idle again by now, so running out of memory can return directly.
    auto tempCh0 = allocateZeroed<std::uint16_t>(patternSize);
    if (!tempCh0) return OMRA_ERR_NO_MEMORY;
    auto tempCh1 = allocateZeroed<std::uint16_t>(patternSize);
    if (!tempCh1) return OMRA_ERR_NO_MEMORY;
    const std::uint8_t *pair = raw.get();
    for (std::uint32_t i = 0; i < patternSize; ++i, pair += bytesPerPair) {
        // Low byte first: bytes 0x34, 0x12, 0x78, 0x56 give 0x1234 for channel 0 and 0x5678 for
        // channel 1.
        tempCh0[i] = std::uint16_t(pair[0] | pair[1] << 8);
        tempCh1[i] = std::uint16_t(pair[2] | pair[3] << 8);
    }
    appendCaptureTraceWords(tempCh0.get(), tempCh1.get(), patternSize);

    // The caller's arrays are handed on only here, so every earlier return leaves them untouched.
    return convertSamples(deviceType, port, lvdsMode, reverseBits, patternSize, tempCh0.get(),
                          tempCh1.get(), dataCh0, dataCh1);
}

}  // namespace omra::capture

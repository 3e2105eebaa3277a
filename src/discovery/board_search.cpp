// The search for the bench's two boards: which chip is the converter's and
// which the capture board's, opening their channels and checking the
// capture board is ready.
#include "discovery/board_search.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "adc/converter_frame.hpp"
#include "capture/capture_port.hpp"
#include "discovery/device_type.hpp"
#include "discovery/identity_record.hpp"
#include "omra/omra.h"

namespace omra::discovery {

namespace {

constexpr Word spiNameBytes = 128;
constexpr Word fifoReadTimeoutMs = 5000;

// Where the classification found the two boards.
struct Classification {
    std::optional<Word> adcLocation;
    bool captureFound = false;
    bool capturePaired = false;  // both channels' records lie inside the list
    Word captureSpiLocation = 0;
    Word captureFifoLocation = 0;
};

Classification classify(usb::UsbDevice &usb, const std::vector<usb::DeviceRecord> &records) {
    Classification c;
    const std::size_t count = records.size();
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const usb::DeviceRecord &r = records[i];
        if (r.type() == usb::benchChipType) {
            IdentityFields fields{};
            if (readIdentityAtLocation(usb, r.locationId(), &fields) != OMRA_OK) {
                c.adcLocation = r.locationId();
                ++found;
            } else if (boardName(fields) == captureBoardName) {
                // The library lists every chip's first channel ahead of the
                // second ones: with two chips the partner is two records on.
                const std::size_t step = count == 2 ? 1 : count == 4 ? 2 : 0;
                c.captureFound = true;
                c.capturePaired = step != 0 && i + step < count;
                if (c.capturePaired) {
                    c.captureSpiLocation = r.locationId();
                    c.captureFifoLocation = records[i + step].locationId();
                }
                ++found;
            }
        }
        if (found * 2 == count) break;
    }
    return c;
}

enum class Readiness { ready, notReady, pinTimedOut };

// Opens the capture board's two channels and checks it reports ready. On a
// failure the channels opened so far are closed again.
Status openCaptureBoard(Devices &d, const Classification &c, Word *spiHandle,
                        usb::DeviceHandle *fifoHandle, Readiness *readiness) {
    if (!c.capturePaired) return OMRA_ERR_CHANNEL;
    Word spi = 0;
    if (Status s = openSpiChannelAtLocation(d.spi, c.captureSpiLocation, &spi)) return s;
    usb::DeviceHandle fifo = nullptr;
    if (Status s = openFifoChannel(d.usb, c.captureFifoLocation, &fifo)) {
        d.spi.closeChannel(spi);
        return s;
    }
    auto fail = [&](Status status) {
        d.usb.close(fifo);
        if (spi != 0) d.spi.closeChannel(spi);
        return status;
    };

    d.clock.sleepMs(boardStepPauseMs);
    if (Status s = capture::initCaptureSpiChannel(d, spi)) return fail(s);
    d.clock.sleepMs(boardStepPauseMs);
    capture::BoardStatus status{};
    if (Status s = capture::readBoardStatus(d, spi, &status)) return fail(s);
    d.clock.sleepMs(boardStepPauseMs);

    // Flag 5 is not part of readiness.
    bool ready = true;
    for (int k = 0; k < 5; ++k) ready = ready && status.flag[k] == 1;
    *readiness = ready ? Readiness::ready : Readiness::notReady;
    if (ready) {
        // A read that fails gives level 0 too, so the deadline also ends a
        // wait on a channel that no longer answers.
        const std::uint64_t deadline = d.clock.nowMs() + readyPinTimeoutMs;
        while (capture::readUpperPin2(d, spi) != 1) {
            if (d.clock.nowMs() >= deadline) {
                *readiness = Readiness::pinTimedOut;
                break;
            }
        }
        if (*readiness == Readiness::ready) d.clock.sleepMs(boardStepPauseMs);
    }
    *spiHandle = spi;
    *fifoHandle = fifo;
    return OMRA_OK;
}

// Opens the ADC module's channel and reads the identification registers.
// On a failure the channel is closed again.
Status openAdcModule(Devices &d, Word location, Word *handle, std::uint8_t *deviceType) {
    Word adc = 0;
    if (Status s = openSpiChannelAtLocation(d.spi, location, &adc)) return s;
    auto fail = [&](Status status) {
        d.spi.closeChannel(adc);
        return status;
    };
    if (Status s = d.spi.initChannel(adc, 0)) return fail(s);
    d.clock.sleepMs(boardStepPauseMs);
    std::uint8_t register0 = 0, register1 = 0;
    if (Status s = adc::readRegister(d.spi, adc, 0, &register0)) return fail(s);
    d.clock.sleepMs(boardStepPauseMs);
    if (Status s = adc::readRegister(d.spi, adc, 1, &register1)) return fail(s);
    *deviceType = deviceTypeFromRegisters(register0, register1);
    *handle = adc;
    return OMRA_OK;
}

}  // namespace

Status openSpiChannelAtLocation(usb::SpiEngine &spi, Word locationId, Word *handle) {
    Word count = 0;
    if (Status s = spi.countDevices(&count)) return s;
    if (count == 0) return OMRA_ERR_CHANNEL;
    char name[spiNameBytes] = {};
    bool found = false;
    for (Word index = 0; index < count && !found; ++index) {
        Word location = 0;
        if (Status s = spi.getDeviceNameAndLocation(index, name, spiNameBytes, &location))
            return s;
        name[spiNameBytes - 1] = 0;
        found = location == locationId;
    }
    if (!found) return OMRA_ERR_CHANNEL;
    return spi.openByNameAndLocation(name, locationId, handle);
}

Status openFifoChannel(usb::UsbDevice &usb, Word locationId, usb::DeviceHandle *handle) {
    usb::DeviceHandle fifo = nullptr;
    if (usb.openByLocation(locationId, usb::openByLocationMode, &fifo) != 0)
        return OMRA_ERR_CHANNEL;
    if (usb.setTimeouts(fifo, fifoReadTimeoutMs, 0) != 0) {
        usb.close(fifo);
        return OMRA_ERR_CHANNEL;
    }
    const std::uint8_t zero = 0;
    Word written = 0;
    usb.write(fifo, &zero, 1, &written);  // its status tells nothing the purge does not
    if (usb.purge(fifo, usb::purgeReceiveAndTransmit) != 0) {
        usb.close(fifo);
        return OMRA_ERR_CHANNEL;
    }
    *handle = fifo;
    return OMRA_OK;
}

Status searchBoards(Devices &d, Word *fpgaHandle, usb::DeviceHandle *fifoHandle,
                    Word *converterHandle, std::uint8_t *deviceType) {
    if (!fpgaHandle || !fifoHandle || !converterHandle || !deviceType)
        return OMRA_ERR_NULL_ARGUMENT;

    Word count = 0;
    if (Status s = d.usb.buildDeviceList(&count)) return s;
    std::vector<usb::DeviceRecord> records;
    if (count > 0) {
        try {
            records.resize(count);
        } catch (const std::bad_alloc &) {
            return OMRA_ERR_NO_MEMORY;
        } catch (const std::length_error &) {
            return OMRA_ERR_NO_MEMORY;
        }
        Word fetched = count;
        if (Status s = d.usb.fetchDeviceList(records.data(), &fetched)) return s;
        // Records the library did not fill are not looked at.
        if (fetched < count) records.resize(fetched);
    }

    const Classification c = classify(d.usb, records);

    Readiness readiness = Readiness::notReady;
    if (c.captureFound) {
        Word spi = 0;
        usb::DeviceHandle fifo = nullptr;
        if (Status s = openCaptureBoard(d, c, &spi, &fifo, &readiness)) return s;
        *fpgaHandle = spi;
        *fifoHandle = fifo;
    }

    if (c.adcLocation) {
        if (Status s = openAdcModule(d, *c.adcLocation, converterHandle, deviceType))
            return s;
    } else {
        *deviceType = OMRA_NO_CONVERTER;
    }

    if (!c.captureFound) return OMRA_ERR_NO_CAPTURE_BOARD;
    switch (readiness) {
    case Readiness::ready: return OMRA_OK;
    case Readiness::notReady: return OMRA_ERR_BOARD_NOT_READY;
    case Readiness::pinTimedOut: return OMRA_ERR_READY_PIN_TIMEOUT;
    }
    return OMRA_OK;
}

}  // namespace omra::discovery

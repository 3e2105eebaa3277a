// The SPI engine and USB device operations over a dual-channel chip's
// transport: MPSSE on interface A for SPI, the FIFO on interface B for
// samples, the EEPROM's user area for the identity record. One object serves
// both operation sets with one handle space, so an SPI handle is accepted
// wherever a device handle of the same chip is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usb/clock.hpp"
#include "usb/ftdi/ftdi_transport.hpp"
#include "usb/ftdi/mpsse.hpp"
#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

namespace omra::usb::ftdi {

// Device type codes of the device list.
inline constexpr Word typeCodeC_D = 4;
inline constexpr Word typeCodeH = 6;

// One dual-channel chip as the last listing found it.
struct ListedChip {
    DeviceInfo info;
    Word type = 0;
    std::optional<Word> locationA;  // none when the port path cannot be encoded
    std::optional<Word> locationB;
    std::string nameA;              // the channel names the SPI list gives
    std::string nameB;
    bool mpsseOnB = false;          // H chips: both channels have the engine
};

class FtdiBackend final : public SpiEngine, public UsbDevice {
public:
    FtdiBackend(Transport &transport, Clock &clock);
    ~FtdiBackend() override;
    FtdiBackend(const FtdiBackend &) = delete;
    FtdiBackend &operator=(const FtdiBackend &) = delete;

    // ---- SpiEngine ----
    Status countDevices(Word *count) override;
    Status getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                    Word *locationId) override;
    Status openByNameAndLocation(const char *name, Word locationId, Word *handle) override;
    Status closeChannel(Word handle) override;
    Status initChannel(Word handle, Word clockDivisor) override;
    Status setClockDivisor(Word handle, Word clockDivisor, Word *frequency) override;
    Status setUpperPins(Word handle, const ChipSelectLevels *chipSelects,
                        const UpperPinSettings *pins) override;
    Status readUpperPins(Word handle, UpperPinLevels *levels) override;
    Status writeTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                            Word writeClockEdge, Word controlBitCount,
                            const std::uint8_t *controlBytes, Word controlByteCount,
                            Word dataFlag, Word dataBitCount, const std::uint8_t *dataBytes,
                            Word dataByteCount, const SpiWaitForWrite *wait,
                            const UpperPinStates *pins) override;
    Status readTransaction(Word handle, const SpiStartCondition *start, Word writeBitOrder,
                           Word writeClockEdge, Word controlBitCount,
                           const std::uint8_t *controlBytes, Word controlByteCount,
                           Word readBitOrder, Word readClockEdge, Word dataBitCount,
                           std::uint8_t *dataBytes, Word *byteCount,
                           const UpperPinStates *pins) override;

    // ---- UsbDevice ----
    Status buildDeviceList(Word *count) override;
    Status fetchDeviceList(DeviceRecord *records, Word *count) override;
    Status openByLocation(Word locationId, Word openMode, DeviceHandle *handle) override;
    Status setTimeouts(DeviceHandle handle, Word readMs, Word writeMs) override;
    Status write(DeviceHandle handle, const void *buffer, Word count, Word *written) override;
    Status read(DeviceHandle handle, void *buffer, Word count, Word *read) override;
    Status purge(DeviceHandle handle, Word mask) override;
    Status close(DeviceHandle handle) override;
    Status readUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                          Word *read) override;
    // Every FTDI chip on the bus (bus_survey.cpp).
    std::optional<Status> surveyBus(std::vector<UsbChipInfo> &chips) override;

    // ---- for the bus survey, tests and benchmarks ----
    // Lists the chips afresh (every FTDI device, dual-channel or not, in
    // `others`). Fails only when the transport's listing does.
    Result survey(std::vector<ListedChip> &chips, std::vector<DeviceInfo> *others = nullptr);
    // Every call made through the transport since construction or the last
    // reset.
    const TransferCounts &transfers() const { return counts_; }
    void resetTransfers() { counts_ = {}; }
    // Handles open now (both operation sets).
    std::size_t openHandles() const { return handles_.size(); }
    // The transport's message of the last failure, for reports.
    const std::string &lastError() const { return lastError_; }

private:
    struct OpenChannel;
    struct HandleEntry {
        std::shared_ptr<OpenChannel> channel;
        bool spi = false;
    };

    Status refresh(bool spiList);
    const ListedChip *findLocation(Word locationId, Interface *which, bool *found);
    Result openShared(const ListedChip &chip, Interface which,
                      std::shared_ptr<OpenChannel> &out, bool *fresh);
    Word newHandle(std::shared_ptr<OpenChannel> channel, bool spi);
    OpenChannel *channelOf(Word handle, bool spiOnly);
    OpenChannel *channelOf(DeviceHandle handle);
    Status releaseHandle(Word handle, bool spiOnly);

    // MPSSE
    Status startMpsse(OpenChannel &ch);
    Result sendCommands(OpenChannel &ch, const mpsse::Bytes &bytes);
    Result readAnswer(OpenChannel &ch, std::uint8_t *out, std::size_t count);
    // After a command whose answer failed or came late: drops what the chip
    // still sends and finds the stream's place again, so that the next
    // command reads its own answer.
    Result resync(OpenChannel &ch);
    // The status of a failed exchange, after the resynchronisation.
    Status afterFailure(OpenChannel &ch, Result r, Status timeoutStatus);
    void appendPinsAtRest(mpsse::Bytes &cmd, const OpenChannel &ch) const;

    // FIFO
    Result fillFifo(OpenChannel &ch, std::size_t want, std::uint64_t deadline);
    Result dropFifoReads(OpenChannel &ch);

    // Transport calls, counted, each failure's message kept.
    Result bulkWrite(OpenChannel &ch, const std::uint8_t *bytes, std::size_t count,
                     std::size_t *written);
    Result bulkRead(OpenChannel &ch, std::uint8_t *buffer, std::size_t capacity,
                    std::size_t *received);
    Result submitRead(OpenChannel &ch, std::size_t capacity);
    Result reapRead(OpenChannel &ch, std::uint8_t *buffer, std::size_t capacity,
                    std::size_t *received);
    template <class Call> Result control(OpenChannel &ch, Call call);
    Result kept(OpenChannel &ch, Result r);

    Transport &transport_;
    Clock &clock_;
    std::vector<ListedChip> deviceList_;  // as of the last buildDeviceList
    std::vector<ListedChip> spiList_;     // as of the last countDevices
    std::vector<std::weak_ptr<OpenChannel>> openChannels_;
    std::map<Word, HandleEntry> handles_;
    Word nextHandle_ = 1;
    TransferCounts counts_;
    std::string lastError_;
};

}  // namespace omra::usb::ftdi

// The USB device library of the bench's chips, as the library uses it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "omra/usb_chips.hpp"
#include "usb/spi_engine.hpp"

namespace omra::usb {

// Opaque, pointer-sized. An SPI engine handle of the same chip is accepted
// too (as the pointer of the same number) by readUserMemory.
using DeviceHandle = void *;

inline DeviceHandle deviceHandleOf(Word spiHandle) {
    return reinterpret_cast<DeviceHandle>(static_cast<std::uintptr_t>(spiHandle));
}

// One record of the device list: 100 bytes, of which the library reads the
// type code at byte 4 and the location id at byte 12 (little-endian).
struct DeviceRecord {
    std::uint8_t bytes[100];

    Word field(std::size_t at) const {
        return Word(bytes[at]) | Word(bytes[at + 1]) << 8 | Word(bytes[at + 2]) << 16 |
               Word(bytes[at + 3]) << 24;
    }
    void setField(std::size_t at, Word value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
    }
    Word type() const { return field(4); }
    Word locationId() const { return field(12); }
};
static_assert(sizeof(DeviceRecord) == 100);

// The type code of the bench's chips (the dual-channel C/D series) in a
// device record.
inline constexpr Word benchChipType = 4;

inline constexpr Word openByLocationMode = 4;
inline constexpr Word purgeReceiveAndTransmit = 3;
inline constexpr Word fifoBlockBytes = 4096;
inline constexpr Word userMemoryBytes = 256;

// The nine operations. The Windows backend (usb/win32) binds each to the
// vendor library's function by ordinal.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual Status buildDeviceList(Word *count) = 0;
    virtual Status fetchDeviceList(DeviceRecord *records, Word *count) = 0;
    virtual Status openByLocation(Word locationId, Word openMode, DeviceHandle *handle) = 0;
    virtual Status setTimeouts(DeviceHandle handle, Word readMs, Word writeMs) = 0;
    virtual Status write(DeviceHandle handle, const void *buffer, Word count,
                         Word *written) = 0;
    virtual Status read(DeviceHandle handle, void *buffer, Word count, Word *read) = 0;
    virtual Status purge(DeviceHandle handle, Word mask) = 0;
    virtual Status close(DeviceHandle handle) = 0;
    virtual Status readUserMemory(DeviceHandle handle, std::uint8_t *buffer, Word size,
                                  Word *read) = 0;

    // Optional: every chip on a bus the backend drives itself, with where it
    // sits and whether it can be opened (its identity record left unread),
    // for the chip listing. Gives 0 or the listing's failing status; nothing
    // from a backend that has no such survey (the simulated bench, the vendor
    // DLLs), whose chips are then read from the device list.
    virtual std::optional<Status> surveyBus(std::vector<UsbChipInfo> & /*chips*/) {
        return std::nullopt;
    }
};

}  // namespace omra::usb

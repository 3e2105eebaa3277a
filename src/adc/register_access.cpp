// Reading and writing lists and ranges of converter registers.
#include "adc/register_access.hpp"

#include "adc/converter_frame.hpp"
#include "omra/omra.h"

namespace omra::adc {

namespace {

// Runs series of converter register accesses, one SPI transaction at a time with a wait after
// each. Lists take their addresses from the caller, while ranges walk consecutive addresses and
// skip those that a table marks as not readable. The bank comparison and the full dump are both
// built on the range read. The first failure ends a series, and what was written or read before it
// stands.
constexpr std::uint32_t registerWaitMs = 10;
constexpr std::uint32_t listReadWaitMs = 1;
constexpr std::uint32_t pauseMs = 200;

struct AddressRange {
    std::uint16_t first, last;
};
// Both ends are inclusive. The table covers 61 addresses, and changing it changes how many bytes
// the range reads store.
constexpr AddressRange readableRanges[] = {
    {0x000, 0x001}, {0x003, 0x003}, {0x005, 0x006}, {0x008, 0x008},
    {0x010, 0x017}, {0x020, 0x022}, {0x100, 0x105}, {0x108, 0x10B},
    {0x10E, 0x126}, {0x12A, 0x12B}, {0x130, 0x132}, {0x140, 0x143},
};

}  // namespace

bool isReadableAddress(std::uint32_t address) {
    for (const auto &r : readableRanges)
        if (address >= r.first && address <= r.last) return true;
    return false;
}

// Reading 0x000 to 0x0FF therefore gives 16 values, one fewer than the table lists there.
bool rangeReadsAddress(std::uint32_t address, std::uint32_t last) {
    // 0x010 answers only behind the page-access preamble, which a range
    // reaching 0x100 writes first.
    return isReadableAddress(address) && !(address == 0x010 && last < 0x100);
}

// Does not check its pointers and has no pause entries: each address is written as given. A count
// of 0 succeeds without any access.
Status writeRegisters(Devices &d, std::uint32_t handle, std::uint32_t count,
                      const std::uint16_t *addresses, const std::uint8_t *values) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Status s = writeRegister(d.spi, handle, addresses[i], values[i])) return s;
        d.clock.sleepMs(registerWaitMs);
    }
    return OMRA_OK;
}

Status writeRegisterList(Devices &d, const std::uint32_t *handle, std::uint32_t count,
                         const std::uint16_t *addresses, const std::uint8_t *values) {
    // A count of 0 gets the same error as a null pointer. The handle's value is not tested here,
    // whereas readRegisterList refuses 0.
    if (!handle || !addresses || !values || count == 0) return OMRA_ERR_NULL_ARGUMENT;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A pause entry still takes up a slot in values, whose content is ignored, so the two
        // arrays stay in step.
        if (addresses[i] == pauseAddress) {
            d.clock.sleepMs(pauseMs);
            continue;
        }
        if (Status s = writeRegister(d.spi, *handle, addresses[i], values[i])) return s;
        d.clock.sleepMs(registerWaitMs);
    }
    return OMRA_OK;
}

Status readRegisterList(Devices &d, const std::uint32_t *handle, std::uint32_t count,
                        const std::uint16_t *addresses, std::uint8_t *values) {
    if (!handle || !addresses || !values || *handle == 0 || count == 0) return OMRA_ERR_REGLIST;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The SPI status is replaced by the list error. The failed entry reads 0xFF and the
        // entries after it are left untouched.
        if (readRegister(d.spi, *handle, addresses[i], &values[i]) != 0) {
            values[i] = 0xFF;
            return OMRA_ERR_REGLIST;
        }
        d.clock.sleepMs(listReadWaitMs);
    }
    return OMRA_OK;
}

// Values are packed without gaps, so an index is not an offset from first: 0x000 to 0x006 stores
// five bytes, and 0x005 lands at index 3. The buffer needs one byte for each address that
// rangeReadsAddress accepts. If first is above last, nothing is read.
Status readRegisterRange(Devices &d, std::uint32_t handle, std::uint16_t first,
                         std::uint16_t last, std::uint8_t *values) {
    // Only last decides this, so the preamble is sent before 0x010 is reached in a range that
    // crosses 0x100.
    if (last >= 0x100) {
        if (Status s = writeRegister(d.spi, handle, pageAccessRegister, pageAccessValue)) return s;
        d.clock.sleepMs(registerWaitMs);
    }
    // 32-bit counter: a last address of 0xFFFF ends after that address.
    std::size_t position = 0;
    for (std::uint32_t address = first; address <= last; ++address) {
        if (!rangeReadsAddress(address, last)) continue;
        if (Status s = readRegister(d.spi, handle, std::uint16_t(address), &values[position]))
            return s;
        ++position;
        d.clock.sleepMs(registerWaitMs);
    }
    return OMRA_OK;
}

// The caller's buffer must hold 61 bytes, one for each address in readableRanges.
Status readAllRegisters(Devices &d, std::uint32_t handle, std::uint8_t *values) {
    return readRegisterRange(d, handle, 0x000, 0x143, values);
}

// Only collects the values; comparing them is left to the caller. Both passes skip the same
// addresses, so equal indexes in bank1 and bank2 belong to the same register. Bank 2 is still
// selected on return.
Status compareRegisterBanks(Devices &d, std::uint32_t handle, std::uint16_t first,
                            std::uint16_t last, std::uint8_t *bank1,
                            std::uint8_t *bank2) {
    std::uint8_t *banks[2] = {bank1, bank2};
    for (std::uint8_t bank = 1; bank <= 2; ++bank) {
        if (Status s = writeRegister(d.spi, handle, bankSelectRegister, bank)) return s;
        d.clock.sleepMs(registerWaitMs);
        if (Status s = readRegisterRange(d, handle, first, last, banks[bank - 1])) return s;
    }
    return OMRA_OK;
}

}  // namespace omra::adc

// Reading and checking the identity record of a board's USB chip.
#include "discovery/identity_record.hpp"

#include <algorithm>
#include <cstring>

#include "omra/omra.h"

namespace omra::discovery {

namespace {

// Copies text k (from data byte `start`, `span` bytes long) into a slot and
// ends the slot with a zero.
void fillSlot(char *slot, std::size_t slotSize, const std::uint8_t *data, int start, int span) {
    if (span > 0) std::memcpy(slot, data + start, std::min<std::size_t>(std::size_t(span), slotSize));
    slot[slotSize - 1] = 0;
}

}  // namespace

bool parseIdentityRecord(const std::uint8_t *record, std::uint32_t count,
                         IdentityFields *fields) {
    if (count < identityHeaderBytes) return false;
    if (record[0] != 'E' || record[1] != 'C') return false;
    fields->type = char(record[2]);

    const int length = record[4];
    // The length byte may not claim more than was delivered.
    if (std::uint32_t(length) + identityHeaderBytes > count) return false;
    unsigned sum = 0;
    for (int i = 0; i < length + int(identityHeaderBytes); ++i) sum += record[i];
    if (sum % 256 != 0) return false;

    const int start[4] = {record[5], record[6], record[7], record[8]};
    // A text that begins past the data area would be read from beyond it.
    for (int s : start)
        if (s > length) return false;

    const std::uint8_t *data = record + identityHeaderBytes;
    char *slots[4] = {fields->slot1, fields->slot2, fields->slot3, fields->slot4};
    const std::size_t sizes[4] = {sizeof fields->slot1, sizeof fields->slot2,
                                  sizeof fields->slot3, sizeof fields->slot4};
    for (int k = 0; k < 4; ++k) {
        const int end = k < 3 ? start[k + 1] : length;
        fillSlot(slots[k], sizes[k], data, start[k], end - start[k]);
    }
    return true;
}

std::string_view boardName(const IdentityFields &fields) {
    return {fields.slot1, strnlen(fields.slot1, sizeof fields.slot1)};
}

namespace {

Status parseUserMemory(const std::uint8_t *buffer, Word read, IdentityFields *fields) {
    // Never trust a count above the buffer's size.
    const Word count = std::min(read, usb::userMemoryBytes);
    return parseIdentityRecord(buffer, count, fields) ? OMRA_OK : OMRA_ERR_IDENTITY_INVALID;
}

}  // namespace

Status readIdentityAtLocation(usb::UsbDevice &usb, Word locationId,
                              IdentityFields *fields) {
    usb::DeviceHandle handle = nullptr;
    if (usb.openByLocation(locationId, usb::openByLocationMode, &handle) != 0)
        return OMRA_ERR_IDENTITY_OPEN;
    std::uint8_t buffer[usb::userMemoryBytes] = {};
    Word read = 0;
    if (usb.readUserMemory(handle, buffer, usb::userMemoryBytes, &read) != 0) {
        usb.close(handle);
        return OMRA_ERR_USER_MEMORY;
    }
    if (usb.close(handle) != 0) return OMRA_ERR_IDENTITY_CLOSE;
    return parseUserMemory(buffer, read, fields);
}

Status readIdentityFromHandle(usb::UsbDevice &usb, usb::DeviceHandle handle,
                              IdentityFields *fields) {
    if (handle == nullptr) return OMRA_ERR_IDENTITY_NO_HANDLE;
    std::uint8_t buffer[usb::userMemoryBytes] = {};
    Word read = 0;
    if (usb.readUserMemory(handle, buffer, usb::userMemoryBytes, &read) != 0)
        return OMRA_ERR_USER_MEMORY;
    return parseUserMemory(buffer, read, fields);
}

}  // namespace omra::discovery

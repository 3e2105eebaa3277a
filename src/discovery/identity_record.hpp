// The identity record a board keeps in its USB chip's user memory: "EC", a
// 16-byte header, four texts and a zero-sum checksum. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "usb/usb_device.hpp"

namespace omra::discovery {

// The four texts of a record, each zero-terminated in a slot of fixed size.
struct IdentityFields {
    char type;        // record byte 2, copied unchanged
    char slot1[20];   // text 1, the board name
    char slot2[80];   // text 2
    char slot3[20];   // text 3
    char slot4[20];   // text 4
};
static_assert(sizeof(IdentityFields) == 141);

inline constexpr Word identityHeaderBytes = 16;

// The board name (text 1) of the capture board's record.
inline constexpr std::string_view captureBoardName = "VRAX";

// Text 1 of a parsed record, up to its terminator or the end of its slot.
std::string_view boardName(const IdentityFields &fields);

// True for a valid record in the first `count` bytes of `record`. Fills the
// slots of `fields`, leaving the bytes after a shorter text as they were (the
// callers clear the record first). A record whose length or text starts
// reach past the bytes delivered is invalid: nothing is read beyond them.
bool parseIdentityRecord(const std::uint8_t *record, std::uint32_t count, IdentityFields *fields);

// Opens the chip's channel at the location, reads its user memory, closes the
// channel, parses. Codes 0, 3 (open), 4 (read), 5 (close), 6 (invalid).
Status readIdentityAtLocation(usb::UsbDevice &usb, Word locationId,
                              IdentityFields *fields);

// Reads through a handle the caller holds open, and leaves it open.
// Codes 0, 4 (read), 6 (invalid), 8 (no handle).
Status readIdentityFromHandle(usb::UsbDevice &usb, usb::DeviceHandle handle,
                              IdentityFields *fields);

}  // namespace omra::discovery

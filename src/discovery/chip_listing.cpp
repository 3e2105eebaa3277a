// The chips a platform sees, for `omra list`: on a bus the backend surveys
// itself, where each chip sits and whether it could be opened; on any other
// platform, its device list alone.
#include "discovery/chip_listing.hpp"

#include <cstring>
#include <map>
#include <string>

#include "discovery/identity_record.hpp"

namespace omra::discovery {

namespace {

// Uses the chip's first channel only. A failed read is recorded in identityCode and leaves the
// name and captureBoard alone, so one unreadable chip does not end the listing.
void readIdentity(usb::UsbDevice &usb, UsbChipInfo &chip) {
    if (chip.channels.empty()) return;
    IdentityFields fields{};
    chip.identityCode = readIdentityAtLocation(usb, chip.channels[0].locationId, &fields);
    if (chip.identityCode != 0) return;
    chip.identityName = boardName(fields);
    chip.captureBoard = chip.identityName == captureBoardName;
}

// The SPI engine's names by location id.
std::map<Word, std::string> spiNames(usb::SpiEngine &spi) {
    std::map<Word, std::string> names;
    Word count = 0;
    // Names are optional: a failed count gives an empty map, and a failed entry below is merely
    // skipped.
    if (spi.countDevices(&count) != 0) return names;
    for (Word i = 0; i < count; ++i) {
        char name[128] = {};
        Word location = 0;
        // strnlen bounds the name even if all 128 bytes are filled without a zero.
        if (spi.getDeviceNameAndLocation(i, name, sizeof name, &location) == 0)
            names[location] = std::string(name, strnlen(name, sizeof name));
    }
    return names;
}

Status listFromDeviceList(Devices &d, std::vector<UsbChipInfo> &out) {
    Word count = 0;
    if (Status s = d.usb.buildDeviceList(&count); s != 0) return s;
    std::vector<usb::DeviceRecord> records(count);
    if (count > 0) {
        if (Status s = d.usb.fetchDeviceList(records.data(), &count); s != 0) return s;
        // Shrinks to the number of records delivered, because the pairing below is computed from
        // the size.
        records.resize(count);
    }
    const auto names = spiNames(d.spi);
    auto channelOf = [&](const usb::DeviceRecord &rec) {
        UsbChannelInfo ch{rec.locationId(), rec.type(), {}};
        if (auto it = names.find(rec.locationId()); it != names.end()) ch.name = it->second;
        return ch;
    };
    // Every chip's first channel, then every second one.
    const std::size_t chips = records.size() / 2;
    // With 4 records, chips is 2 and the pairs are 0 with 2 and 1 with 3.
    for (std::size_t i = 0; i < chips; ++i) {
        UsbChipInfo c;
        c.channels.push_back(channelOf(records[i]));
        c.channels.push_back(channelOf(records[i + chips]));
        if (c.channels[0].type == usb::benchChipType) readIdentity(d.usb, c);
        out.push_back(std::move(c));
    }
    // With 5 records the pairs are the same and record 4 is left over; it is listed with a problem
    // text, without an identity read.
    if (records.size() % 2) {
        UsbChipInfo c;
        c.channels.push_back(channelOf(records.back()));
        c.problem = "a channel without its pair in the device list";
        out.push_back(std::move(c));
    }
    return 0;
}

}  // namespace

Status listChips(Devices &d, std::vector<UsbChipInfo> &chips) {
    // Marks where the new entries start, so chips already in the caller's vector are not read
    // again.
    const std::size_t first = chips.size();
    const std::optional<Status> surveyed = d.usb.surveyBus(chips);
    // Only a missing survey falls back to the device list; a survey that ran and failed returns
    // its status.
    if (!surveyed) return listFromDeviceList(d, chips);
    if (*surveyed != 0) return *surveyed;
    for (std::size_t i = first; i < chips.size(); ++i)
        if (chips[i].openable) readIdentity(d.usb, chips[i]);
    return 0;
}

}  // namespace omra::discovery

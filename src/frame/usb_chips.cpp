// The chips the bound platform sees, for `omra list`. On the USB bus the
// backend says where each chip sits and whether it could be opened; any
// other platform is read through its device list alone.
#include "omra/usb_chips.hpp"

#include <cstdio>
#include <cstring>
#include <map>

#include "discovery/identity_record.hpp"
#include "frame/binding.hpp"
#if !defined(_WIN32) || defined(_WIN64)
#include "usb/ftdi/ftdi_backend.hpp"
#include "usb/ftdi/ftdi_status.hpp"
#endif

namespace omra {

namespace {

void readIdentity(usb::UsbDevice &usb, UsbChipInfo &chip) {
    if (chip.channels.empty()) return;
    discovery::IdentityFields fields{};
    chip.identityCode = discovery::readIdentityAtLocation(usb, chip.channels[0].locationId, &fields);
    if (chip.identityCode != 0) return;
    chip.identityName.assign(fields.slot1, strnlen(fields.slot1, sizeof fields.slot1));
    chip.captureBoard = chip.identityName == "VRAX";
}

// The SPI engine's names by location id.
std::map<Word, std::string> spiNames(usb::SpiEngine &spi) {
    std::map<Word, std::string> names;
    Word count = 0;
    if (spi.countDevices(&count) != 0) return names;
    for (Word i = 0; i < count; ++i) {
        char name[128] = {};
        Word location = 0;
        if (spi.getDeviceNameAndLocation(i, name, sizeof name, &location) == 0)
            names[location] = std::string(name, strnlen(name, sizeof name));
    }
    return names;
}

#if !defined(_WIN32) || defined(_WIN64)
std::int32_t listOnBus(usb::ftdi::FtdiBackend &backend, std::vector<UsbChipInfo> &out) {
    using namespace usb::ftdi;
    std::vector<ListedChip> chips;
    std::vector<DeviceInfo> others;
    Result r = backend.survey(chips, &others);
    if (r != Result::ok) return deviceStatusOfListing(r);
    auto describe = [](const DeviceInfo &d) {
        UsbChipInfo c;
        if (d.path.bus == 0 && d.locationIds[0]) {
            // Told no port path (D2XX): the driver's location id says where.
            char where[48];
            std::snprintf(where, sizeof where, "location 0x%08X", unsigned(*d.locationIds[0]));
            c.where = where;
        } else {
            std::string where = "bus " + std::to_string(d.path.bus) + " port ";
            for (std::size_t i = 0; i < d.path.ports.size(); ++i) {
                if (i) where += '.';
                where += std::to_string(d.path.ports[i]);
            }
            c.where = where;
            char node[32];
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(d.path.bus),
                          unsigned(d.address));
            c.deviceNode = node;
        }
        c.vendorId = d.vendorId;
        c.productId = d.productId;
        c.product = d.product;
        c.serial = d.serial;
        c.openable = d.access == Access::ok;
        c.permissionDenied = d.access == Access::denied;
        c.problem = d.error;
        return c;
    };
    for (const ListedChip &chip : chips) {
        UsbChipInfo c = describe(chip.info);
        if (chip.locationA && chip.locationB) {
            c.channels.push_back({*chip.locationA, chip.type, chip.nameA});
            c.channels.push_back({*chip.locationB, chip.type, chip.nameB});
        } else if (c.problem.empty()) {
            c.problem = "its port path is too deep for a location id (more than 5 hubs, or a "
                        "port above 15): plug it in nearer the computer";
        }
        if (c.openable) readIdentity(backend, c);
        out.push_back(std::move(c));
    }
    for (const DeviceInfo &d : others) {
        UsbChipInfo c = describe(d);
        if (c.problem.empty()) c.problem = "not a dual-channel chip of the bench";
        out.push_back(std::move(c));
    }
    return 0;
}
#endif

std::int32_t listGeneric(Devices &d, std::vector<UsbChipInfo> &out) {
    Word count = 0;
    if (std::int32_t s = d.usb.buildDeviceList(&count); s != 0) return s;
    std::vector<usb::DeviceRecord> records(count);
    if (count > 0) {
        if (std::int32_t s = d.usb.fetchDeviceList(records.data(), &count); s != 0) return s;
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
    for (std::size_t i = 0; i < chips; ++i) {
        UsbChipInfo c;
        c.channels.push_back(channelOf(records[i]));
        c.channels.push_back(channelOf(records[i + chips]));
        if (c.channels[0].type == 4) readIdentity(d.usb, c);
        out.push_back(std::move(c));
    }
    if (records.size() % 2) {
        UsbChipInfo c;
        c.channels.push_back(channelOf(records.back()));
        c.problem = "a channel without its pair in the device list";
        out.push_back(std::move(c));
    }
    return 0;
}

}  // namespace

std::int32_t listUsbChips(std::vector<UsbChipInfo> &chips) {
    chips.clear();
    return frame::run([&](Devices &d) -> std::int32_t {
#if !defined(_WIN32) || defined(_WIN64)
        if (auto *backend = dynamic_cast<usb::ftdi::FtdiBackend *>(&d.usb))
            return listOnBus(*backend, chips);
#endif
        return listGeneric(d, chips);
    });
}

}  // namespace omra

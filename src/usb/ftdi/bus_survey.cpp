// The chips on the USB bus as the chip listing shows them: where each is
// plugged in, its device node, ids and strings, whether it opens, and the
// location ids and names of a bench chip's two channels.
#include <cstdio>
#include <string>

#include "usb/ftdi/ftdi_backend.hpp"
#include "usb/ftdi/ftdi_status.hpp"

namespace omra::usb::ftdi {

namespace {

UsbChipInfo describe(const DeviceInfo &d) {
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
}

}  // namespace

std::optional<Status> FtdiBackend::surveyBus(std::vector<UsbChipInfo> &out) {
    std::vector<ListedChip> chips;
    std::vector<DeviceInfo> others;
    if (Result r = survey(chips, &others); r != Result::ok) return deviceStatusOfListing(r);
    for (const ListedChip &chip : chips) {
        UsbChipInfo c = describe(chip.info);
        if (chip.locationA && chip.locationB) {
            c.channels.push_back({*chip.locationA, chip.type, chip.nameA});
            c.channels.push_back({*chip.locationB, chip.type, chip.nameB});
        } else if (c.problem.empty()) {
            c.problem = "its port path is too deep for a location id (more than 5 hubs, or a "
                        "port above 15): plug it in nearer the computer";
        }
        out.push_back(std::move(c));
    }
    for (const DeviceInfo &d : others) {
        UsbChipInfo c = describe(d);
        if (c.problem.empty()) c.problem = "not a dual-channel chip of the bench";
        out.push_back(std::move(c));
    }
    return device_status::ok;
}

}  // namespace omra::usb::ftdi

// omra list: the USB chips the platform sees, channel by channel.
#include <CLI/CLI.hpp>

#include <sstream>

#include "omra/usb_chips.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

const char *permissionHint =
    "no permission to open it: install the udev rules (sudo cmake --install BUILD_DIR "
    "--component udev, or copy packaging/udev/6*-omra*.rules to /etc/udev/rules.d/), run "
    "sudo udevadm control --reload, then unplug and replug the chip; see the README, section "
    "\"Real boards on Linux\"";

void runList(Tool &tool) {
    tool.bind();
    std::vector<UsbChipInfo> chips;
    const std::int32_t status = listUsbChips(chips);
    if (status != 0) throw ToolError(status, "listing the USB chips");

    Json list = Json::array();
    std::ostringstream text;
    if (chips.empty()) text << "no USB chips found\n";
    bool denied = false;
    for (const UsbChipInfo &c : chips) {
        Json channels = Json::array();
        for (const UsbChannelInfo &ch : c.channels) {
            Json j = Json::object();
            j.set("location_id", hex(ch.locationId, 8));
            j.set("type", ch.type);
            j.set("name", ch.name);
            channels.push(std::move(j));
        }
        Json j = Json::object();
        j.set("where", c.where);
        j.set("device_node", c.deviceNode);
        j.set("vendor_id", hex(c.vendorId, 4));
        j.set("product_id", hex(c.productId, 4));
        j.set("product", c.product);
        j.set("serial", c.serial);
        j.set("openable", c.openable);
        j.set("permission_denied", c.permissionDenied);
        j.set("problem", c.permissionDenied ? std::string(permissionHint) : c.problem);
        j.set("channels", std::move(channels));
        j.set("capture_board", c.captureBoard);
        j.set("identity_code", c.identityCode);
        j.set("identity_name", c.identityName);
        list.push(std::move(j));

        text << "chip";
        if (!c.where.empty()) text << " at " << c.where;
        if (!c.deviceNode.empty()) text << " (" << c.deviceNode << ")";
        if (c.vendorId || c.productId)
            text << " " << hex(c.vendorId, 4) << ":" << hex(c.productId, 4);
        if (!c.product.empty()) text << " \"" << c.product << "\"";
        if (!c.serial.empty()) text << " serial " << c.serial;
        text << "\n";
        for (const UsbChannelInfo &ch : c.channels)
            text << "  location " << hex(ch.locationId, 8) << "  type " << ch.type << "  "
                 << (ch.name.empty() ? "(no SPI channel)" : ch.name) << "\n";
        if (c.permissionDenied) {
            denied = true;
            text << "  cannot be opened: " << permissionHint << "\n";
        } else if (!c.openable) {
            text << "  cannot be opened: " << c.problem << "\n";
        } else if (!c.problem.empty()) {
            text << "  " << c.problem << "\n";
        }
        if (!c.channels.empty() && c.openable) {
            if (c.captureBoard)
                text << "  identity: capture board (\"" << c.identityName << "\")\n";
            else if (c.identityCode == 0)
                text << "  identity: \"" << c.identityName << "\", not the capture board\n";
            else
                text << "  identity: none (code " << c.identityCode << "), so not the capture "
                     << "board\n";
        }
    }
    Json json = resultJson();
    json.set("chips", std::move(list));
    tool.emit(json, text.str());
    if (denied) tool.setExitStatus(1);
}

}  // namespace

void addListCommands(CLI::App &app, Tool &tool) {
    auto *list = app.add_subcommand(
        "list", "List the USB chips with each channel's location id, type and name");
    list->callback([&tool] { runList(tool); });
}

}  // namespace omra::tool

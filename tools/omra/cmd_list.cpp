// omra list: the USB chips the platform sees, channel by channel.
#include <CLI/CLI.hpp>

#include <sstream>

#include "omra/usb_chips.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// Serves both outputs: the "problem" field of the JSON and the indented line of the text.
const char *permissionHint =
    "no permission to open it: install the udev rules (sudo cmake --install BUILD_DIR "
    "--component udev, or copy packaging/udev/6*-omra*.rules to /etc/udev/rules.d/), run "
    "sudo udevadm control --reload, then unplug and replug the chip; see the README, section "
    "\"Real boards on Linux\"";

// Builds the JSON tree and the text side by side in one pass over the chips, so a field added to
// one usually needs its counterpart in the other.
void runList(Tool &tool) {
    tool.bind();
    std::vector<UsbChipInfo> chips;
    const std::int32_t status = listUsbChips(chips);
    // A failed listing ends the command before anything is emitted. Finding no chips is not a
    // failure: the text says so, the JSON holds an empty array and the exit status is left alone.
    if (status != 0) throw ToolError(status, "listing the USB chips");

    report::json list = report::json::array();
    std::ostringstream text;
    if (chips.empty()) text << "no USB chips found\n";
    // Remembered instead of acted on at once, so one chip without permission does not hide those
    // after it.
    bool denied = false;
    for (const UsbChipInfo &c : chips) {
        report::json channels = report::json::array();
        for (const UsbChannelInfo &ch : c.channels) {
            report::json j = report::json::object();
            j["location_id"] = hex(ch.locationId, 8);
            j["type"] = ch.type;
            j["name"] = ch.name;
            channels.push_back(std::move(j));
        }
        report::json j = report::json::object();
        j["where"] = c.where;
        j["device_node"] = c.deviceNode;
        j["vendor_id"] = hex(c.vendorId, 4);
        j["product_id"] = hex(c.productId, 4);
        j["product"] = c.product;
        j["serial"] = c.serial;
        j["openable"] = c.openable;
        j["permission_denied"] = c.permissionDenied;
        // For a denied chip the hint replaces the chip's own problem text, which then appears in
        // neither output.
        j["problem"] = c.permissionDenied ? std::string(permissionHint) : c.problem;
        j["channels"] = std::move(channels);
        j["capture_board"] = c.captureBoard;
        j["identity_code"] = c.identityCode;
        j["identity_name"] = c.identityName;
        list.push_back(std::move(j));

        text << "chip";
        if (!c.where.empty()) text << " at " << c.where;
        if (!c.deviceNode.empty()) text << " (" << c.deviceNode << ")";
        // The pair is left out only when both ids are zero; one nonzero id is enough to print
        // both.
        if (c.vendorId || c.productId)
            text << " " << hex(c.vendorId, 4) << ":" << hex(c.productId, 4);
        if (!c.product.empty()) text << " \"" << c.product << "\"";
        if (!c.serial.empty()) text << " serial " << c.serial;
        text << "\n";
        for (const UsbChannelInfo &ch : c.channels)
            text << "  location " << hex(ch.locationId, 8) << "  type " << ch.type << "  "
                 << (ch.name.empty() ? "(no SPI channel)" : ch.name) << "\n";
        // The order matters: a denied chip gets the hint, one that fails to open for another
        // reason gets its problem, and the last branch adds a remark about a chip that does open.
        if (c.permissionDenied) {
            denied = true;
            text << "  cannot be opened: " << permissionHint << "\n";
        } else if (!c.openable) {
            text << "  cannot be opened: " << c.problem << "\n";
        } else if (!c.problem.empty()) {
            text << "  " << c.problem << "\n";
        }
        // A chip that cannot be opened, or that has no channels, gets no identity line in the
        // text, although its JSON entry still carries the identity fields.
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
    report::json json = report::result();
    json["chips"] = std::move(list);
    tool.emit(json, text.str());
    // Only a denied permission changes the exit status. Another reason for not opening is shown in
    // the list but does not make the command fail.
    if (denied) tool.setExitStatus(1);
}

}  // namespace

void addListCommands(CLI::App &app, Tool &tool) {
    auto *list = app.add_subcommand(
        "list", "List the USB chips with each channel's location id, type and name");
    list->callback([&tool] { runList(tool); });
}

}  // namespace omra::tool

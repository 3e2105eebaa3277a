// omra regs: the converter's registers.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

std::uint16_t parseAddress(const std::string &text) {
    return std::uint16_t(parseNumber(text, 0xFFFF, "register address"));
}

Json registerEntry(std::uint16_t address, std::uint8_t value) {
    Json j = Json::object();
    j.set("address", address);
    j.set("value", value);
    return j;
}

void emitRegisters(Tool &tool, const std::vector<std::uint16_t> &addresses,
                   const std::uint8_t *values) {
    Json list = Json::array();
    std::ostringstream text;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        list.push(registerEntry(addresses[i], values[i]));
        text << hex(addresses[i], 4) << "  " << hex(values[i]) << '\n';
    }
    Json json = resultJson();
    json.set("registers", std::move(list));
    tool.emit(json, text.str());
}

void readAll(Tool &tool) {
    Session boards = tool.openBoards();
    boards.requireConverter();
    std::array<std::uint8_t, readableRegisterCount> values{};
    tool.check(omraADCReadAllRegisters(boards.converterHandle(), values.data()),
               "omraADCReadAllRegisters", "reading all registers");
    boards.close();
    emitRegisters(tool, readableRegisters(), values.data());
}

void readList(Tool &tool, const std::vector<std::string> &args) {
    std::vector<std::uint16_t> addresses;
    for (const auto &a : args) addresses.push_back(parseAddress(a));
    Session boards = tool.openBoards();
    boards.requireConverter();
    std::vector<std::uint8_t> values(addresses.size(), 0);
    const std::uint32_t handle = boards.converterHandle();
    tool.check(omraReadRegList(&handle, std::uint32_t(addresses.size()), addresses.data(),
                               values.data()),
               "omraReadRegList", "reading registers");
    boards.close();
    emitRegisters(tool, addresses, values.data());
}

void writeList(Tool &tool, const std::vector<std::string> &args) {
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    for (const auto &a : args) {
        auto eq = a.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("'" + a + "' is not ADDR=VALUE");
        addresses.push_back(parseAddress(a.substr(0, eq)));
        values.push_back(std::uint8_t(parseNumber(a.substr(eq + 1), 0xFF, "register value")));
    }
    Session boards = tool.openBoards();
    boards.requireConverter();
    // The export takes at most 255 entries a call.
    for (std::size_t at = 0; at < addresses.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, addresses.size() - at);
        tool.check(omraADCWriteRegisters(boards.converterHandle(), std::uint8_t(n),
                                         addresses.data() + at, values.data() + at),
                   "omraADCWriteRegisters", "writing registers");
    }
    boards.close();
    emitRegisters(tool, addresses, values.data());
}

void compare(Tool &tool, const std::string &firstText, const std::string &lastText) {
    const std::uint16_t first = parseAddress(firstText);
    const std::uint16_t last = parseAddress(lastText);
    Session boards = tool.openBoards();
    boards.requireConverter();
    std::array<std::uint8_t, readableRegisterCount> bank1{}, bank2{};
    tool.check(omraADCRegComparison(boards.converterHandle(), first, last, bank1.data(),
                                    bank2.data()),
               "omraADCRegComparison", "comparing the register banks");
    boards.close();

    const auto addresses = readableRegisters(first, last);
    Json list = Json::array();
    std::ostringstream text;
    text << "address  bank 1  bank 2\n";
    int differences = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const bool differs = bank1[i] != bank2[i];
        differences += differs;
        Json entry = Json::object();
        entry.set("address", addresses[i]);
        entry.set("bank1", bank1[i]);
        entry.set("bank2", bank2[i]);
        entry.set("differs", differs);
        list.push(std::move(entry));
        text << hex(addresses[i], 4) << "   " << hex(bank1[i]) << "    " << hex(bank2[i])
             << (differs ? "  *" : "") << '\n';
    }
    text << differences << (differences == 1 ? " difference\n" : " differences\n");
    Json json = resultJson();
    json.set("registers", std::move(list));
    json.set("differences", differences);
    tool.emit(json, text.str());
}

}  // namespace

void addRegsCommands(CLI::App &app, Tool &tool) {
    auto *regs = app.add_subcommand(
        "regs", "Read, write and compare the converter's registers (numbers: 0x.. hex, else "
                "decimal)");
    regs->require_subcommand(1);

    regs->add_subcommand("read-all", "Read the 61 readable registers with their addresses")
        ->callback([&tool] { readAll(tool); });

    auto *read = regs->add_subcommand("read", "Read registers in the order given");
    auto readArgs = std::make_shared<std::vector<std::string>>();
    read->add_option("ADDR", *readArgs, "Register addresses")->required();
    read->callback([&tool, readArgs] { readList(tool, *readArgs); });

    auto *write = regs->add_subcommand("write", "Write registers in the order given");
    auto writeArgs = std::make_shared<std::vector<std::string>>();
    write->add_option("ADDR=VALUE", *writeArgs, "Register addresses and values")->required();
    write->callback([&tool, writeArgs] { writeList(tool, *writeArgs); });

    auto *cmp = regs->add_subcommand(
        "compare", "Read FIRST..LAST with bank 1 and with bank 2 selected, differences marked");
    auto range = std::make_shared<std::array<std::string, 2>>();
    cmp->add_option("FIRST", (*range)[0], "First address")->required();
    cmp->add_option("LAST", (*range)[1], "Last address")->required();
    cmp->callback([&tool, range] { compare(tool, (*range)[0], (*range)[1]); });
}

}  // namespace omra::tool

// omra regs: the converter's registers.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "operations.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

std::uint16_t parseAddress(const std::string &text) {
    return std::uint16_t(parseNumber(text, 0xFFFF, "register address"));
}

void emitRegisters(Tool &tool, const operations::Registers &r) {
    std::ostringstream text;
    for (std::size_t i = 0; i < r.addresses.size(); ++i)
        text << hex(r.addresses[i], 4) << "  " << hex(r.values[i]) << '\n';
    tool.emit(report::registers(r), text.str());
}

void readAll(Tool &tool) {
    Session boards = tool.openBoards();
    const operations::Registers r = operations::readAllRegisters(boards);
    boards.close();
    emitRegisters(tool, r);
}

void readList(Tool &tool, const std::vector<std::string> &args) {
    std::vector<std::uint16_t> addresses;
    for (const auto &a : args) addresses.push_back(parseAddress(a));
    Session boards = tool.openBoards();
    const operations::Registers r = operations::readRegisters(boards, addresses);
    boards.close();
    emitRegisters(tool, r);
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
    const operations::Registers r = operations::writeRegisters(boards, addresses, values);
    boards.close();
    emitRegisters(tool, r);
}

void compare(Tool &tool, const std::string &firstText, const std::string &lastText) {
    const std::uint16_t first = parseAddress(firstText);
    const std::uint16_t last = parseAddress(lastText);
    Session boards = tool.openBoards();
    const operations::BankComparison c = operations::compareBanks(boards, first, last);
    boards.close();

    std::ostringstream text;
    text << "address  bank 1  bank 2\n";
    for (std::size_t i = 0; i < c.addresses.size(); ++i)
        text << hex(c.addresses[i], 4) << "   " << hex(c.bank1[i]) << "    " << hex(c.bank2[i])
             << (c.bank1[i] != c.bank2[i] ? "  *" : "") << '\n';
    text << c.differences << (c.differences == 1 ? " difference\n" : " differences\n");
    tool.emit(report::comparison(c), text.str());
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

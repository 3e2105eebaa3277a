// omra regs: the converter's registers.
#include <CLI/CLI.hpp>

#include <array>
#include <cctype>
#include <optional>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "operations.hpp"
#include "register_map.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

// The map --map names, read once; registers go by name as well as address.
struct Names {
    std::string file;
    std::optional<RegisterMap> map;

    const RegisterMap *get() {
        if (!map && !file.empty()) {
            try {
                map = readRegisterMap(file);
            } catch (const RegisterMapError &e) {
                throw std::invalid_argument(std::string("--map: ") + e.what());
            }
        }
        return map ? &*map : nullptr;
    }
    std::string nameOf(std::uint16_t address) {
        const RegisterMap *m = get();
        const RegisterInfo *r = m ? m->byAddress(address) : nullptr;
        return r ? r->name : std::string();
    }
};

std::uint16_t parseAddress(const std::string &text, Names &names) {
    if (const RegisterMap *m = names.get(); m && !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0]))) {
        if (const RegisterInfo *r = m->byName(text)) return r->address;
        throw std::invalid_argument("no register named '" + text + "' in " + names.file);
    }
    return std::uint16_t(parseNumber(text, 0xFFFF, "register address"));
}

// The registers, each with its name when a map names it.
void emitRegisters(Tool &tool, const operations::Registers &r, Names &names) {
    std::ostringstream text;
    report::json j = report::registers(r);
    for (std::size_t i = 0; i < r.addresses.size(); ++i) {
        const std::string name = names.nameOf(r.addresses[i]);
        text << hex(r.addresses[i], 4) << "  " << hex(r.values[i]);
        if (!name.empty()) {
            text << "  " << name;
            j["registers"][i]["name"] = name;
        }
        text << '\n';
    }
    tool.emit(j, text.str());
}

void readAll(Tool &tool, Names &names) {
    names.get();
    Session boards = tool.openBoards();
    const operations::Registers r = operations::readAllRegisters(boards);
    boards.close();
    emitRegisters(tool, r, names);
}

void readList(Tool &tool, const std::vector<std::string> &args, Names &names) {
    std::vector<std::uint16_t> addresses;
    for (const auto &a : args) addresses.push_back(parseAddress(a, names));
    Session boards = tool.openBoards();
    const operations::Registers r = operations::readRegisters(boards, addresses);
    boards.close();
    emitRegisters(tool, r, names);
}

void writeList(Tool &tool, const std::vector<std::string> &args, Names &names) {
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    for (const auto &a : args) {
        auto eq = a.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("'" + a + "' is not ADDR=VALUE");
        addresses.push_back(parseAddress(a.substr(0, eq), names));
        values.push_back(std::uint8_t(parseNumber(a.substr(eq + 1), 0xFF, "register value")));
    }
    Session boards = tool.openBoards();
    const operations::Registers r = operations::writeRegisters(boards, addresses, values);
    boards.close();
    emitRegisters(tool, r, names);
}

void compare(Tool &tool, const std::string &firstText, const std::string &lastText, Names &names) {
    const std::uint16_t first = parseAddress(firstText, names);
    const std::uint16_t last = parseAddress(lastText, names);
    Session boards = tool.openBoards();
    const operations::BankComparison c = operations::compareBanks(boards, first, last);
    boards.close();

    std::ostringstream text;
    text << "address  bank 1  bank 2\n";
    report::json j = report::comparison(c);
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
        const std::string name = names.nameOf(c.addresses[i]);
        text << hex(c.addresses[i], 4) << "   " << hex(c.bank1[i]) << "    " << hex(c.bank2[i])
             << (c.bank1[i] != c.bank2[i] ? "  *" : (name.empty() ? "" : "   "))
             << (name.empty() ? "" : "  " + name) << '\n';
        if (!name.empty()) j["registers"][i]["name"] = name;
    }
    text << c.differences << (c.differences == 1 ? " difference\n" : " differences\n");
    tool.emit(j, text.str());
}

}  // namespace

void addRegsCommands(CLI::App &app, Tool &tool) {
    auto *regs = app.add_subcommand(
        "regs", "Read, write and compare the converter's registers (numbers: 0x.. hex, else "
                "decimal)");
    regs->require_subcommand(1);
    auto names = std::make_shared<Names>();
    regs->add_option("--map", names->file,
                     "A register-map file (JSON): registers go by name too, and are listed with "
                     "their names");

    regs->add_subcommand("read-all", "Read the 61 readable registers with their addresses")
        ->callback([&tool, names] { readAll(tool, *names); });

    auto *read = regs->add_subcommand("read", "Read registers in the order given");
    auto readArgs = std::make_shared<std::vector<std::string>>();
    read->add_option("ADDR", *readArgs, "Register addresses (or names, with --map)")->required();
    read->callback([&tool, readArgs, names] { readList(tool, *readArgs, *names); });

    auto *write = regs->add_subcommand("write", "Write registers in the order given");
    auto writeArgs = std::make_shared<std::vector<std::string>>();
    write->add_option("ADDR=VALUE", *writeArgs, "Register addresses and values")->required();
    write->callback([&tool, writeArgs, names] { writeList(tool, *writeArgs, *names); });

    auto *cmp = regs->add_subcommand(
        "compare", "Read FIRST..LAST with bank 1 and with bank 2 selected, differences marked");
    auto range = std::make_shared<std::array<std::string, 2>>();
    cmp->add_option("FIRST", (*range)[0], "First address")->required();
    cmp->add_option("LAST", (*range)[1], "Last address")->required();
    cmp->callback([&tool, range, names] { compare(tool, (*range)[0], (*range)[1], *names); });
}

}  // namespace omra::tool

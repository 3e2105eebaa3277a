// omra regs save|load: register list files.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "omra/bench.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

constexpr std::uint8_t nameWidth = 10;
// "REG_0x105": the register's own address as its name.
std::string registerName(std::uint16_t address) {
    char name[16];
    std::snprintf(name, sizeof name, "REG_0x%03X", unsigned(address));
    return name;
}

void save(Tool &tool, const std::string &path) {
    Session boards = tool.openBoards();
    boards.requireConverter();
    std::array<std::uint8_t, readableRegisterCount> values{};
    tool.check(omraADCReadAllRegisters(boards.converterHandle(), values.data()),
               "omraADCReadAllRegisters", "reading the registers to save");
    boards.close();

    const auto addresses = readableRegisters();
    std::string names(addresses.size() * nameWidth, '\0');
    for (std::size_t i = 0; i < addresses.size(); ++i)
        registerName(addresses[i]).copy(&names[i * nameWidth], nameWidth);
    tool.check(omraWriteRegListToFile(path.c_str(), names.data(), addresses.data(),
                                      values.data(), nameWidth,
                                      std::uint8_t(addresses.size())),
               "omraWriteRegListToFile", "writing " + path);

    report::json json = report::result();
    json["file"] = path;
    json["registers"] = int(addresses.size());
    tool.emit(json, std::to_string(addresses.size()) + " registers saved to " + path + "\n");
}

void load(Tool &tool, const std::string &path) {
    Session boards = tool.openBoards();
    boards.requireConverter();
    const std::uint32_t handle = boards.converterHandle();
    tool.check(omraWriteFileToReg(&handle, path.c_str()), "omraWriteFileToReg",
               "replaying " + path);
    boards.close();
    report::json json = report::result();
    json["file"] = path;
    tool.emit(json, "register list " + path + " written to the converter\n");
}

}  // namespace

void addRegFileCommands(CLI::App &app, Tool &tool) {
    CLI::App *regs = app.get_subcommand("regs");

    auto *saveCmd = regs->add_subcommand(
        "save", "Save the 61 readable registers as a register list file (name, address, value)");
    auto savePath = std::make_shared<std::string>();
    saveCmd->add_option("FILE", *savePath, "Register list file to write")->required();
    saveCmd->callback([&tool, savePath] { save(tool, *savePath); });

    auto *loadCmd = regs->add_subcommand(
        "load", "Write a register list file's entries to the converter (address ffff: a 200 ms "
                "pause)");
    auto loadPath = std::make_shared<std::string>();
    loadCmd->add_option("FILE", *loadPath, "Register list file to replay")->required();
    loadCmd->callback([&tool, loadPath] { load(tool, *loadPath); });
}

}  // namespace omra::tool

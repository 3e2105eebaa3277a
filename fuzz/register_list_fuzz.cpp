// The register list replay. Any bytes as a file, replayed into the bench's
// converter: a TAB starts an entry whose address is the next four
// characters after any further TABs and whose value the next two after TABs
// again; an address that is not hexadecimal pauses 200 ms like ffff; a file
// without entries or with a value that is not two digits is refused with
// nothing sent. A first byte 0xFF: a list the library writes replays as
// written.
#include <cstdint>
#include <string>
#include <vector>

#include "adc/register_list_file.hpp"
#include "fuzz_support.hpp"
#include "sim/presets.hpp"

namespace {

using omra::fuzz::check;

struct Entry {
    std::uint16_t address;
    std::uint8_t value;
};

int digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The entries as the file's rule reads them; false for a value that is not
// two digits.
bool entriesOf(const std::uint8_t *data, std::size_t size, std::vector<Entry> &out) {
    bool good = true;
    std::size_t at = 0;
    auto next = [&]() -> int { return at < size ? data[at++] : -1; };
    auto field = [&](int length) {
        std::vector<int> chars;
        int c;
        do c = next();
        while (c == '\t');
        chars.push_back(c);
        for (int i = 1; i < length; ++i) chars.push_back(next());
        return chars;
    };
    for (int c = next(); c != -1; c = next()) {
        if (c != '\t') continue;
        const auto a = field(4);
        const auto v = field(2);
        // A field ends at a NUL; a stray or missing character makes it -1.
        std::int64_t address = 0;
        bool bad = a[0] == 0 || a[0] == -1;
        for (int ch : a) {
            if (ch == 0) break;
            if (digit(ch) < 0) bad = true;
            address = address * 16 + (digit(ch) < 0 ? 0 : digit(ch));
        }
        const bool twoDigits = digit(v[0]) >= 0 && digit(v[1]) >= 0;
        good = good && twoDigits;
        out.push_back({std::uint16_t(bad ? 0xFFFF : address),
                       std::uint8_t(twoDigits ? digit(v[0]) * 16 + digit(v[1]) : 0)});
    }
    return good;
}

void replay(const char *path, const std::vector<Entry> &entries, bool accepted) {
    omra::sim::Bench sim("adc-only");
    omra::CaptureBoardState state;
    omra::Devices d{sim.bench, sim.bench, sim.bench, state};
    std::uint32_t handle = 0;
    auto &chip = sim.bench.chips.at(sim.parts.adcChip);
    check(sim.bench.openByNameAndLocation(chip.spiName.c_str(), chip.locationA, &handle) == 0,
          "the converter's channel opens");
    const std::int32_t status = omra::adc::replayRegisterListFile(d, &handle, path);
    const auto &writes = sim.parts.converter->writes;
    if (!accepted || entries.empty()) {
        check(status == 1 && writes.empty(), "a refused file sends nothing");
        return;
    }
    check(status == 0, "an accepted file replays");
    std::size_t w = 0;
    std::uint64_t pauses = 0;
    for (const Entry &e : entries) {
        if (e.address == 0xFFFF) {
            ++pauses;
            continue;
        }
        check(w < writes.size() && writes[w].address == (e.address & 0x1FFF) &&
                  writes[w].bytes == std::vector<std::uint8_t>{e.value},
              "each entry is written in file order");
        ++w;
    }
    check(w == writes.size(), "nothing is written but the entries");
    check(sim.bench.sleptMs() == pauses * 200 + w * 10, "200 ms per pause, 10 ms after each write");
}

void replayAny(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile file("list.txt");
    std::vector<Entry> entries;
    const bool accepted = entriesOf(data, size, entries);
    replay(file.write(data, size), entries, accepted);
}

void roundTrip(omra::fuzz::Input &in) {
    static omra::fuzz::ScratchFile file("list-written.txt");
    const std::uint8_t width = std::uint8_t(1 + in.byte() % 12);
    const std::uint8_t count = std::uint8_t(1 + in.byte() % 24);
    std::string names;
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < width; ++k) {
            char c = char(in.byte());
            if (c == '\t') c = ' ';  // a TAB in a name would start an entry of its own
            names.push_back(c);
        }
        addresses.push_back(in.u16());
        values.push_back(in.byte());
        entries.push_back({addresses.back(), values.back()});
    }
    check(omra::adc::writeRegisterListFile(file.path(), names.c_str(), addresses.data(),
                                           values.data(), width, count) == 0,
          "the list is written");
    replay(file.path(), entries, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, replayAny);
}

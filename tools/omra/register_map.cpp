/*
 * Reads a JSON description of a converter's registers into a RegisterMap, looks registers up in it
 * and writes it out as JSON again. readRegisterMap loads the file and hands its text to
 * parseRegisterMap, which checks each register and bit field through small helpers and stops at
 * the first problem with a RegisterMapError giving its place in the document. A map that parses
 * has unique names and addresses, fields that fit their register without overlapping, and
 * registers sorted by address. RegisterField's two methods rely on those checked bit limits when
 * they take a field out of a register value or put one in.
 */
#include "register_map.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace omra {

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw RegisterMapError(where + ": " + what);
}

// Accepts an unsigned JSON number or text in decimal or 0x form, so 16, "16" and "0x10" are equal.
// Negative and fractional JSON numbers aren't unsigned and are refused.
std::uint32_t number(const json &v, const std::string &where, std::uint32_t max) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_string()) {
        const std::string t = v.get<std::string>();
        std::size_t used = 0;
        // stoull throws when there are no digits or the value overflows 64 bits; both end up as
        // used = 0 and share the error below.
        try {
            n = std::stoull(t, &used, t.starts_with("0x") || t.starts_with("0X") ? 16 : 10);
        } catch (const std::exception &) {
            used = 0;
        }
        // stoull stops quietly at the first character it can't use, so "12ab" is caught by
        // comparing the 2 characters used with the length of 4.
        if (used == 0 || used != t.size()) fail(where, "'" + t + "' is not a number");
    } else {
        fail(where, "expected a number or \"0x..\" text");
    }
    // Compared while still 64 bits wide, since narrowing first could turn too large a number into
    // an acceptable one.
    if (n > max) fail(where, std::to_string(n) + " is above " + std::to_string(max));
    return std::uint32_t(n);
}

// A missing optional member gives empty text, but one that is present with another type is an
// error even when optional.
std::string text(const json &object, const char *member, const std::string &where, bool required) {
    if (!object.contains(member)) {
        if (required) fail(where + "." + member, "missing");
        return {};
    }
    // On a const object operator[] requires the key to exist, so the contains test above has to
    // come first.
    const json &v = object[member];
    if (!v.is_string()) fail(where + "." + member, "expected text");
    const std::string s = v.get<std::string>();
    if (required && s.empty()) fail(where + "." + member, "empty");
    return s;
}

RegisterField field(const json &f, const std::string &where, unsigned width) {
    if (!f.is_object()) fail(where, "expected an object");
    RegisterField out;
    out.name = text(f, "name", where, true);
    out.description = text(f, "description", where, false);
    const std::string bits = text(f, "bits", where, true);
    const auto colon = bits.find(':');
    // "7:4" gives high 7 and low 4; "3" has no colon and gives 3 for both. Each part is wrapped as
    // a JSON string so that number() parses and limits it.
    out.high = number(json(bits.substr(0, colon)), where + ".bits", 31);
    out.low = colon == std::string::npos ? out.high
                                         : number(json(bits.substr(colon + 1)), where + ".bits", 31);
    if (out.low > out.high) fail(where + ".bits", "'" + bits + "' runs low to high (write H:L)");
    // Testing high alone is enough, as low can't be above it at this point.
    if (out.high >= width)
        fail(where + ".bits", "'" + bits + "' lies beyond the register's " + std::to_string(width) + " bits");
    return out;
}

}  // namespace

// For bits 7:4 of 0xA5 this shifts to 0xA and masks with 0xF, giving 10. The mask is built in 64
// bits because a field of all 32 bits would shift a 32-bit 1 by its full width, which is
// undefined.
unsigned RegisterField::valueIn(std::uint32_t value) const {
    const unsigned bits = high - low + 1;
    return unsigned((value >> low) & ((std::uint64_t(1) << bits) - 1));
}

// Replaces the field and keeps the other bits: 3 placed in bits 7:4 of 0xA5 gives 0x35. Bits of
// fieldValue beyond the field are dropped, so 0x13 has the same result; a caller who wants an
// error must check the range first.
std::uint32_t RegisterField::placedIn(std::uint32_t value, unsigned fieldValue) const {
    const unsigned bits = high - low + 1;
    const std::uint32_t mask = std::uint32_t(((std::uint64_t(1) << bits) - 1) << low);
    return (value & ~mask) | ((std::uint32_t(fieldValue) << low) & mask);
}

// The pointer refers into the map's own vector, so it is valid only while the map lives and its
// registers aren't changed. Null means no such address.
const RegisterInfo *RegisterMap::byAddress(std::uint16_t address) const {
    for (const auto &r : registers)
        if (r.address == address) return &r;
    return nullptr;
}

// Matches the whole name with its case; the pointer has the same lifetime as byAddress's.
const RegisterInfo *RegisterMap::byName(std::string_view name) const {
    for (const auto &r : registers)
        if (r.name == name) return &r;
    return nullptr;
}

RegisterMap parseRegisterMap(std::string_view textIn) {
    // Parsing with exceptions off gives a discarded value for malformed text, so callers see
    // RegisterMapError and not the JSON library's own type.
    const json doc = json::parse(textIn, nullptr, false);
    if (doc.is_discarded()) throw RegisterMapError("not JSON");
    if (!doc.is_object() || !doc.contains("register_map"))
        throw RegisterMapError("no register map (an object with \"register_map\": 1)");
    if (doc["register_map"] != 1)
        throw RegisterMapError("register_map: version " + doc["register_map"].dump() +
                               " is not the one this omra reads (1)");
    RegisterMap map;
    map.converter = text(doc, "converter", "map", false);
    if (!doc.contains("registers") || !doc["registers"].is_array())
        throw RegisterMapError("registers: expected a list");
    std::set<std::string> names;
    std::set<std::uint16_t> addresses;
    const json &list = doc["registers"];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "registers[" + std::to_string(i) + "]";
        const json &r = list[i];
        if (!r.is_object()) fail(where, "expected an object");
        RegisterInfo reg;
        if (!r.contains("address")) fail(where + ".address", "missing");
        reg.address = std::uint16_t(number(r["address"], where + ".address", 0xFFFF));
        reg.name = text(r, "name", where, true);
        reg.description = text(r, "description", where, false);
        // Without a width the register is 8 bits. number() only limits the top, so 0 needs its own
        // test.
        reg.width = r.contains("width") ? number(r["width"], where + ".width", 32) : 8;
        if (reg.width == 0) fail(where + ".width", "0 bits");
        if (r.contains("access")) {
            reg.access = text(r, "access", where, true);
            if (reg.access != "r" && reg.access != "w" && reg.access != "rw")
                fail(where + ".access", "'" + reg.access + "' is none of r, w, rw");
        }
        if (!names.insert(reg.name).second) fail(where + ".name", "'" + reg.name + "' named twice");
        if (!addresses.insert(reg.address).second) fail(where + ".address", "an address given twice");
        std::uint64_t used = 0;
        std::set<std::string> fieldNames;
        if (r.contains("fields")) {
            if (!r["fields"].is_array()) fail(where + ".fields", "expected a list");
            for (std::size_t k = 0; k < r["fields"].size(); ++k) {
                const std::string at = where + ".fields[" + std::to_string(k) + "]";
                RegisterField f = field(r["fields"][k], at, reg.width);
                // Bits 7:4 give the mask 0xF0. A later field 4:0, mask 0x1F, shares bit 4 with it
                // and is refused. 64 bits leave room for a field that fills a 32-bit register.
                const std::uint64_t mask = ((std::uint64_t(1) << (f.high - f.low + 1)) - 1) << f.low;
                if (used & mask) fail(at + ".bits", "overlaps another field");
                used |= mask;
                // Field names need to be unique only within their register, as the set is new for
                // each one.
                if (!fieldNames.insert(f.name).second) fail(at + ".name", "'" + f.name + "' named twice");
                reg.fields.push_back(std::move(f));
            }
        }
        map.registers.push_back(std::move(reg));
    }
    // Sorted after the checks, so the indices in error messages count in the document's order.
    // Addresses are unique by now, which leaves just one possible order.
    std::sort(map.registers.begin(), map.registers.end(),
              [](const RegisterInfo &a, const RegisterInfo &b) { return a.address < b.address; });
    return map;
}

RegisterMap readRegisterMap(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw RegisterMapError(file.string() + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    try {
        return parseRegisterMap(s.str());
    } catch (const RegisterMapError &e) {
        // Puts the file name before the parser's message, which knows only the place within the
        // text.
        throw RegisterMapError(file.filename().string() + ": " + e.what());
    }
}

// Writes bit limits as separate high and low numbers, and no register_map version, so the result
// is for readers of the map and not input for parseRegisterMap.
nlohmann::ordered_json registerMapJson(const RegisterMap &map) {
    json regs = json::array();
    for (const auto &r : map.registers) {
        json fields = json::array();
        for (const auto &f : r.fields)
            fields.push_back({{"name", f.name}, {"high", f.high}, {"low", f.low},
                              {"description", f.description}});
        regs.push_back({{"address", r.address}, {"name", r.name}, {"width", r.width},
                        {"access", r.access}, {"description", r.description},
                        {"fields", std::move(fields)}});
    }
    return {{"converter", map.converter}, {"registers", std::move(regs)}};
}

}  // namespace omra

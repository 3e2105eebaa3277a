// The identity record in a board's user memory. Any bytes: a record is
// valid only with its magic and a zero sum over the bytes it claims, and the
// parser reads nothing past the bytes delivered and writes nothing past its
// slots. A first byte 0xFF: the bytes are texts of a record the bench builds,
// and the parser must give them back, cut to their slots.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "discovery/identity_record.hpp"
#include "fuzz_support.hpp"
#include "sim/presets.hpp"

namespace {

using omra::discovery::IdentityFields;
using omra::fuzz::check;

constexpr char untouched = char(0xAB);

void parseAny(const std::uint8_t *record, std::size_t size) {
    auto fields = std::make_unique<IdentityFields>();
    std::memset(fields.get(), untouched, sizeof *fields);
    const bool valid = omra::discovery::parseIdentityRecord(record, std::uint32_t(size), fields.get());
    if (!valid) return;
    check(size >= 16 && record[0] == 'E' && record[1] == 'C', "a valid record has its magic");
    const unsigned length = record[4];
    check(length + 16 <= size, "a valid record lies within the bytes delivered");
    unsigned sum = 0;
    for (unsigned i = 0; i < length + 16; ++i) sum += record[i];
    check(sum % 256 == 0, "a valid record sums to 0 modulo 256");
    check(fields->type == char(record[2]), "the type is record byte 2");

    char *slots[4] = {fields->slot1, fields->slot2, fields->slot3, fields->slot4};
    const std::size_t sizes[4] = {20, 80, 20, 20};
    for (int k = 0; k < 4; ++k) {
        const int start = record[5 + k];
        const int end = k < 3 ? record[6 + k] : int(length);
        const int span = end - start;
        const std::size_t copied = span > 0 ? std::min<std::size_t>(std::size_t(span), sizes[k]) : 0;
        for (std::size_t i = 0; i + 1 < sizes[k]; ++i) {
            const char expected = i < copied ? char(record[16 + start + int(i)]) : untouched;
            check(slots[k][i] == expected, "a slot holds its text's first bytes, the rest untouched");
        }
        check(slots[k][sizes[k] - 1] == 0, "a slot's last byte is 0");
    }
}

void roundTrip(omra::fuzz::Input &in) {
    std::array<std::string, 4> texts;
    for (auto &t : texts) {
        const std::size_t n = in.byte() % 40;
        for (std::size_t i = 0; i < n; ++i) t.push_back(char(in.byte() % 255 + 1));  // no NUL
    }
    const char type = char(in.byte());
    const auto record = omra::sim::makeIdentityRecord(type, texts);
    if (record.size() > 16 + 255) return;  // the length byte cannot tell more
    IdentityFields fields{};
    check(omra::discovery::parseIdentityRecord(record.data(), std::uint32_t(record.size()), &fields),
          "a record the bench builds is valid");
    check(fields.type == type, "the type comes back");
    const char *slots[4] = {fields.slot1, fields.slot2, fields.slot3, fields.slot4};
    const std::size_t sizes[4] = {20, 80, 20, 20};
    for (int k = 0; k < 4; ++k)
        check(std::string(slots[k]) == texts[std::size_t(k)].substr(0, sizes[k] - 1),
              "each text comes back, cut to its slot");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, parseAny);
}

// The test-settings file. Any bytes as a file: no text output is written
// past the 49 bytes a host passes, and a text output is either left alone
// or holds one word without blanks. A first byte 0xFF: the bytes are the
// eleven numbers and four words of a file the library writes, and reading it
// back gives them again.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "files/settings_file.hpp"
#include "fuzz_support.hpp"

namespace {

using omra::files::SettingsOutputs;
using omra::files::textWordMax;
using omra::fuzz::check;

constexpr char untouched = char(0xAB);

struct Outputs {
    // Exactly the documented size, each on the heap, so that one byte more is seen.
    std::array<std::unique_ptr<char[]>, 4> texts;
    std::array<std::uint32_t, 11> numbers;
    Outputs() {
        for (auto &t : texts) {
            t = std::make_unique<char[]>(textWordMax);
            std::memset(t.get(), untouched, textWordMax);
        }
        numbers.fill(0xA5A5A5A5u);
    }
    SettingsOutputs view() {
        SettingsOutputs out{};
        out.deviceName = texts[0].get();
        for (std::size_t i = 0; i < 11; ++i) out.numbers[i] = &numbers[i];
        out.lineHeader = texts[1].get();
        out.filePath = texts[2].get();
        out.comments = texts[3].get();
        return out;
    }
    // The word a text output holds: up to its first untouched byte.
    std::string word(std::size_t k) const {
        std::string w;
        for (std::size_t i = 0; i < textWordMax && texts[k][i] != untouched; ++i) w.push_back(texts[k][i]);
        return w;
    }
};

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void readAny(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile file("settings.txt");
    Outputs out;
    check(omra::files::restoreSettings(file.write(data, size), out.view()) == 0, "an existing file is read");
    for (std::size_t k = 0; k < 4; ++k)
        for (char c : out.word(k)) check(c != '\0' && !isBlank(c), "a text output holds one word");
}

void roundTrip(omra::fuzz::Input &in) {
    static omra::fuzz::ScratchFile file("settings-written.txt");
    StoreSettings settings;
    std::int32_t *fields = &settings.Resolution;
    for (int i = 0; i < 11; ++i) fields[i] = std::int32_t(in.u32());
    std::array<std::string, 4> words;
    for (auto &w : words) {
        const std::size_t n = 1 + in.byte() % textWordMax;
        for (std::size_t i = 0; i < n; ++i) w.push_back(char('!' + in.byte() % 94));  // printable, no blank
    }
    check(omra::files::storeSettings(file.path(), words[0].c_str(), settings, words[1].c_str(),
                                     words[2].c_str(), words[3].c_str()) == 0,
          "the file is written");
    Outputs out;
    check(omra::files::restoreSettings(file.path(), out.view()) == 0, "the file is read");
    for (int i = 0; i < 11; ++i)
        check(out.numbers[std::size_t(i)] == std::uint32_t(fields[i]), "every number comes back");
    for (std::size_t k = 0; k < 4; ++k) check(out.word(k) == words[k], "every word comes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, readAny);
}

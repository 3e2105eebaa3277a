// The FTDI backend's pure pieces: location ids from port paths, the EEPROM's
// user area, the USB library's messages, and the MPSSE shift commands checked
// against the opcodes of the chip's command set.
#if !defined(_WIN32) || defined(_WIN64)

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "usb/ftdi/eeprom_user_area.hpp"
#include "usb/ftdi/ftdi_transport.hpp"
#include "usb/ftdi/location_id.hpp"
#include "usb/ftdi/mpsse.hpp"

namespace omra::testing {
namespace {

using namespace usb::ftdi;
using Bytes = std::vector<std::uint8_t>;

// The USB library's text may be missing (libftdi has none before its first
// failure): the message is still made.
TEST(FtdiLibraryMessage, TakesTheLibrarysTextOrSaysThereIsNone) {
    struct Case {
        const char *text;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"usb bulk read failed", -4, "read: usb bulk read failed (-4)"},
        {nullptr, -5, "read: no message from the library (-5)"},
        {"", -1, "read: no message from the library (-1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(libraryMessage("read", c.text, c.code), c.message);
    }
}

TEST(FtdiLocationId, BusPortsAndInterfaceInTheirNibbles) {
    struct Case {
        PortPath path;
        Interface which;
        std::optional<Word> id;
    };
    const Case cases[] = {
        {{1, {2, 4}}, Interface::a, 0x01240001},
        {{1, {2, 4}}, Interface::b, 0x01240002},
        {{3, {1}}, Interface::b, 0x03100002},
        {{255, {15, 15, 15, 15, 15}}, Interface::a, 0xFFFFFFF1},
        {{1, {1, 2, 3, 4, 5, 6}}, Interface::a, std::nullopt},  // six hubs deep
        {{1, {16}}, Interface::a, std::nullopt},                // port above 15
        {{1, {}}, Interface::a, std::nullopt},                  // a root hub itself
        {{0, {1}}, Interface::a, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.path.bus) << " depth " << c.path.ports.size());
        EXPECT_EQ(c.id, locationIdOf(c.path, c.which));
    }
}

// An image of size bytes: blank, or zero with string descriptors at the
// given (offset, length) pairs, offsets stored with the high address bit.
Bytes imageWith(std::size_t size, std::vector<std::pair<std::size_t, std::size_t>> strings) {
    Bytes b(size, 0x00);
    for (std::size_t k = 0; k < strings.size(); ++k) {
        const auto [offset, length] = strings[k];
        b[0x0E + 2 * k] = std::uint8_t(offset | 0x80);
        b[0x0F + 2 * k] = std::uint8_t(length);
        if (offset + 1 < size) {
            b[offset] = std::uint8_t(length);
            b[offset + 1] = 0x03;
        }
    }
    return b;
}

TEST(FtdiEepromUserArea, FreeWordsAfterTheStringsUpToTheChecksum) {
    struct Case {
        const char *what;
        Bytes image;
        EepromImage kind;
        std::size_t begin, size;
    };
    const Case cases[] = {
        {"93C56, three strings", imageWith(256, {{0x96, 10}, {0xA0, 10}, {0xAA, 14}}),
         EepromImage::programmed, 0xB8, 256 - 2 - 0xB8},
        {"93C46, strings wrapped after the header", imageWith(128, {{0x16, 10}, {0x20, 10}, {0x2A, 28}}),
         EepromImage::programmed, 0x46, 128 - 2 - 0x46},
        {"an odd string length ends on a whole word", imageWith(256, {{0x96, 9}}),
         EepromImage::programmed, 0xA0, 256 - 2 - 0xA0},
        {"no strings", imageWith(256, {}), EepromImage::programmed, 0x16, 256 - 2 - 0x16},
        {"strings filling the part", imageWith(128, {{0x16, 104}}), EepromImage::programmed,
         126, 0},
        {"erased", Bytes(256, 0xFF), EepromImage::blank, 0, 0},
        {"a string past the checksum", imageWith(128, {{0x16, 120}}), EepromImage::invalid, 0, 0},
        {"a string inside the header", imageWith(128, {{0x04, 10}}), EepromImage::invalid, 0, 0},
        {"a size no part has", Bytes(200, 0x00), EepromImage::invalid, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const UserArea area = findUserArea(c.image);
        EXPECT_EQ(c.kind, area.image);
        EXPECT_EQ(c.begin, area.begin);
        EXPECT_EQ(c.size, area.size);
    }
}

TEST(FtdiEepromUserArea, DescriptorWithoutItsTypeByteIsInvalid) {
    Bytes image = imageWith(256, {{0x96, 10}});
    image[0x97] = 0x00;
    EXPECT_EQ(EepromImage::invalid, findUserArea(image).image);
}

TEST(MpsseShift, OpcodesOfTheChipsCommandSet) {
    using mpsse::ShiftMode;
    struct Case {
        ShiftMode mode;
        bool write, read, bits;
        std::uint8_t opcode;
    };
    const Case cases[] = {
        {{true, true, true}, true, false, false, 0x10},    // bytes out on +ve edge, MSB first
        {{true, false, true}, true, false, false, 0x11},   // bytes out on -ve edge
        {{true, false, true}, true, false, true, 0x13},    // bits out on -ve edge
        {{false, false, true}, true, false, false, 0x19},  // LSB first
        {{true, false, true}, false, true, false, 0x20},   // bytes in on +ve edge
        {{true, false, false}, false, true, false, 0x24},  // bytes in on -ve edge
        {{true, true, true}, false, true, true, 0x22},     // bits in on +ve edge
        {{false, true, false}, false, true, true, 0x2E},   // bits in, -ve edge, LSB first
        {{true, false, true}, true, true, false, 0x31},    // out on -ve, in on +ve
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.opcode));
        EXPECT_EQ(c.opcode, mpsse::shiftOpcode(c.mode, c.write, c.read, c.bits));
    }
}

TEST(MpsseShift, WholeBytesThenTheRestInABitCommand) {
    const mpsse::ShiftMode msb{true, false, true};
    const Bytes data{0xA1, 0xB2, 0xC0};
    Bytes out;
    mpsse::appendWrite(out, msb, data.data(), 19);
    EXPECT_EQ((Bytes{0x11, 0x01, 0x00, 0xA1, 0xB2, 0x13, 0x02, 0xC0}), out);

    out.clear();
    mpsse::appendRead(out, msb, 12);
    EXPECT_EQ((Bytes{0x20, 0x00, 0x00, 0x22, 0x03}), out);
    EXPECT_EQ(2u, mpsse::answerBytes(12));
}

TEST(MpsseShift, ALongRunSplitsAtTheLongestCommand) {
    const mpsse::ShiftMode msb{true, false, true};
    const Bytes data(mpsse::maxShiftBytes + 1, 0x5A);
    Bytes out;
    mpsse::appendWrite(out, msb, data.data(), data.size() * 8);
    ASSERT_EQ(3 + mpsse::maxShiftBytes + 3 + 1, out.size());
    EXPECT_EQ((Bytes{0x11, 0xFF, 0xFF}), Bytes(out.begin(), out.begin() + 3));
    const auto second = out.begin() + 3 + std::ptrdiff_t(mpsse::maxShiftBytes);
    EXPECT_EQ((Bytes{0x11, 0x00, 0x00, 0x5A}), Bytes(second, out.end()));
}

TEST(MpsseShift, ShortLastByteComesBackWhereAWriteTakesItsBits) {
    // Three bits 1, 0, 1 as the chip hands them back: shifted in from bit 0
    // when most significant bit first, from bit 7 otherwise.
    std::uint8_t msb[1] = {0b00000101};
    mpsse::alignAnswer(msb, {true, false, true}, 3);
    EXPECT_EQ(0b10100000, msb[0]);
    std::uint8_t lsb[1] = {0b10100000};
    mpsse::alignAnswer(lsb, {false, false, true}, 3);
    EXPECT_EQ(0b00000101, lsb[0]);
    std::uint8_t whole[1] = {0x5A};
    mpsse::alignAnswer(whole, {true, false, true}, 8);
    EXPECT_EQ(0x5A, whole[0]);
}

}  // namespace
}  // namespace omra::testing

#endif

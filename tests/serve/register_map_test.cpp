// Register-map files: the shipped map of the simulated converter names every
// readable register, a map's faults are named by member, fields read and
// place their bits, and the page's API finds the map to use.
#include "omra/bench.hpp"
#include <register_map.hpp>
#include "serve_fixture.hpp"

namespace omra::serve {
namespace {

// Reads the map from the source tree, so the test runs only where OMRA_SOURCE_DIR still exists. A
// file that cannot be opened raises nothing here: the stream stays empty and the empty text goes
// on to the parser.
std::string shippedMapText() {
    std::ifstream in(std::filesystem::path(OMRA_SOURCE_DIR) / "tools/omra/maps/sim-converter.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RegisterMap, TheShippedMapNamesEveryReadableRegister) {
    const RegisterMap map = parseRegisterMap(shippedMapText());
    std::vector<std::uint16_t> addresses;
    for (const auto &r : map.registers) addresses.push_back(r.address);
    // Comparing whole lists makes a missing address, an extra one and a wrong order all count as
    // failures.
    EXPECT_EQ(addresses, readableRegisters());
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(map.byName("BANK_SELECT"), nullptr);
    EXPECT_EQ(map.byName("BANK_SELECT")->address, 0x003);
}

TEST(RegisterMap, FieldsReadAndPlaceTheirBits) {
    const RegisterMap map = parseRegisterMap(R"({"register_map":1,"registers":[
        {"address":"0x102","name":"BUF","fields":[{"name":"BOOST","bits":"7:6"},{"name":"EN","bits":"0"}]}]})");
    const RegisterInfo &r = *map.byAddress(0x102);
    // The entry gives no width, so 8 is the default.
    EXPECT_EQ(r.width, 8u);
    // Bits 7:6 of 1011'0001 are 10, shifted down to 2.
    EXPECT_EQ(r.fields[0].valueIn(0b1011'0001), 2u);
    EXPECT_EQ(r.fields[1].valueIn(0b1011'0001), 1u);
    // Writing 1 turns the top two bits from 10 into 01 and leaves the lower six, 11'0001, as they
    // were.
    EXPECT_EQ(r.fields[0].placedIn(0b1011'0001, 1), 0b0111'0001u);
    // 7 is 111 in binary; its low two bits, 11, fill the field.
    EXPECT_EQ(r.fields[0].placedIn(0xFF, 7), 0xFFu);  // a value too wide keeps its low bits
}

TEST(RegisterMap, AFaultyMapIsNamedByItsMember) {
    // Wraps one or more entries in a valid version 1 map, so the entry itself is the sole fault.
    const auto reg = [](const char *body) {
        return std::string(R"({"register_map":1,"registers":[)") + body + "]}";
    };
    // Each pair is a map and a part of its message. "8:0" needs nine bits where the default width
    // has eight; "3:0" and "4:3" share bit 3.
    const std::string cases[][2] = {
        {"[1]", "no register map"},
        {R"({"register_map":2,"registers":[]})", "version 2"},
        {reg(R"({"name":"A"})"), "registers[0].address: missing"},
        {reg(R"({"address":"0x1g","name":"A"})"), "registers[0].address: '0x1g' is not a number"},
        {reg(R"({"address":1,"name":"A"},{"address":2,"name":"A"})"), "registers[1].name: 'A' named twice"},
        {reg(R"({"address":1,"name":"A"},{"address":1,"name":"B"})"), "registers[1].address: an address given twice"},
        {reg(R"({"address":1,"name":"A","fields":[{"name":"F","bits":"8:0"}]})"), "fields[0].bits: '8:0' lies beyond the register's 8 bits"},
        {reg(R"({"address":1,"name":"A","fields":[{"name":"F","bits":"0:3"}]})"), "runs low to high"},
        {reg(R"({"address":1,"name":"A","fields":[{"name":"F","bits":"3:0"},{"name":"G","bits":"4:3"}]})"), "fields[1].bits: overlaps another field"},
        {reg(R"({"address":1,"name":"A","access":"x"})"), "access: 'x' is none of r, w, rw"},
    };
    for (const auto &[text, message] : cases) {
        try {
            parseRegisterMap(text);
            // Reached only when parsing did not throw. An exception of another type passes the
            // handler below and fails the test too.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const RegisterMapError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

using ServeRegisterMap = ServeFixture;

TEST_F(ServeRegisterMap, TheFoldersMapElseTheShippedOne) {
    Reply r = get("/api/register-map");
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["map"]["registers"].size(), 61u);
    EXPECT_EQ(r.body["map"]["registers"][2]["name"], "BANK_SELECT");

    // The server is not restarted, so the folder has to be looked at on each request.
    writeFile("register-map.json", R"({"register_map":1,"registers":[{"address":"0x101","name":"GAIN"}]})");
    r = get("/api/register-map");
    EXPECT_EQ(r.body["source"], "register-map.json");
    EXPECT_EQ(r.body["map"]["registers"][0]["name"], "GAIN");

    // register-map.json is still there and valid: a file asked for by name is reported with its
    // fault, not replaced by the default.
    writeFile("bad.json", R"({"register_map":1,"registers":[{"name":"GAIN"}]})");
    r = get("/api/register-map?file=bad.json");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body["error"].get<std::string>().find("bad.json: registers[0].address: missing"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(get("/api/register-map?file=../outside.json").status, 400);
}

}  // namespace
}  // namespace omra::serve

// The one table of status codes against omra.h's constants, the header's
// comment table and the README's table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "omra/omra.h"
#include "omra/status.hpp"

namespace omra::testing {
namespace {

struct HeaderConstant {
    Status value;
    std::string_view name;
};

#define OMRA_CONSTANT(name) HeaderConstant{name, #name}
// Every status constant of omra.h; a constant missing here is caught by the
// scan of the header below.
constexpr HeaderConstant headerConstants[] = {
    OMRA_CONSTANT(OMRA_OK),
    OMRA_CONSTANT(OMRA_ERR_REGLIST),
    OMRA_CONSTANT(OMRA_ERR_FAILED),
    OMRA_CONSTANT(OMRA_ERR_IDENTITY_OPEN),
    OMRA_CONSTANT(OMRA_ERR_USER_MEMORY),
    OMRA_CONSTANT(OMRA_ERR_IDENTITY_CLOSE),
    OMRA_CONSTANT(OMRA_ERR_IDENTITY_INVALID),
    OMRA_CONSTANT(OMRA_ERR_IDENTITY_NO_HANDLE),
    OMRA_CONSTANT(OMRA_ERR_CHANNEL),
    OMRA_CONSTANT(OMRA_ERR_NO_MEMORY),
    OMRA_CONSTANT(OMRA_ERR_NO_SYNTH_WORD),
    OMRA_CONSTANT(OMRA_ERR_SYNTH_FLAG_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_CLOCK_FLAG_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_FLASH_STATE),
    OMRA_CONSTANT(OMRA_ERR_FLASH_IMAGE),
    OMRA_CONSTANT(OMRA_ERR_FLASH_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_BAD_PORT),
    OMRA_CONSTANT(OMRA_ERR_CAPTURE_BUSY),
    OMRA_CONSTANT(OMRA_ERR_BAD_PATTERN_SIZE),
    OMRA_CONSTANT(OMRA_ERR_FIFO_PURGE),
    OMRA_CONSTANT(OMRA_ERR_FIFO_READ),
    OMRA_CONSTANT(OMRA_ERR_READOUT_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_CAPTURE_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_NO_CAPTURE_BOARD),
    OMRA_CONSTANT(OMRA_ERR_BOARD_NOT_READY),
    OMRA_CONSTANT(OMRA_ERR_NULL_ARGUMENT),
    OMRA_CONSTANT(OMRA_ERR_READY_PIN_TIMEOUT),
    OMRA_CONSTANT(OMRA_ERR_RATE_NOT_IN_TABLE),
    OMRA_CONSTANT(OMRA_ERR_NO_DIVIDER),
    OMRA_CONSTANT(OMRA_ERR_CLOCK_TABLE_OPEN),
    OMRA_CONSTANT(OMRA_ERR_BAD_MODE),
    OMRA_CONSTANT(OMRA_ERR_BAD_LVDS_MODE),
    OMRA_CONSTANT(OMRA_ERR_BAD_BIAS_ROW),
    OMRA_CONSTANT(OMRA_ERR_DEVICE_LIBRARY),
    OMRA_CONSTANT(OMRA_ERR_UNKNOWN_PLATFORM),
    OMRA_CONSTANT(OMRA_ERR_CANCELLED),
    OMRA_CONSTANT(OMRA_ERR_TEST_SETTINGS),
    OMRA_CONSTANT(OMRA_ERR_SAMPLE_FILE),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_ARGUMENT),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_CODE_RANGE),
    OMRA_CONSTANT(OMRA_ERR_ANALYSIS_NO_MEMORY),
    OMRA_CONSTANT(OMRA_ERR_STORE),
    OMRA_CONSTANT(OMRA_ERR_STORE_SCHEMA),
    OMRA_CONSTANT(OMRA_ERR_NO_RUN),
    OMRA_CONSTANT(OMRA_ERR_STORE_LOCATION),
};
#undef OMRA_CONSTANT

// Counts rather than pointers: GCC's UBSan makes a pointer tested for null
// unusable in a constant expression.
constexpr bool constantsMatchTable() {
    if (std::size(headerConstants) != std::size(statusCodes)) return false;
    for (const auto &c : headerConstants) {
        int sameName = 0, sameCode = 0;
        for (const auto &entry : statusCodes) {
            sameName += entry.name == c.name && entry.code == c.value;
            sameCode += entry.code == c.value;
        }
        if (sameName != 1 || sameCode != 1) return false;
    }
    return true;
}
static_assert(constantsMatchTable(), "omra.h's status constants and omra::statusCodes differ");

constexpr bool tableIsAscendingWithOneLineMeanings() {
    for (std::size_t i = 0; i < std::size(statusCodes); ++i) {
        if (i && statusCodes[i - 1].code >= statusCodes[i].code) return false;
        if (statusCodes[i].meaning.empty() ||
            statusCodes[i].meaning.find('\n') != std::string_view::npos)
            return false;
    }
    return true;
}
static_assert(tableIsAscendingWithOneLineMeanings());

// 59 is the device type of "no converter", never a status.
static_assert(statusMeaning(OMRA_NO_CONVERTER).empty());
static_assert(statusMeaning(OMRA_ERR_FLASH_TIMEOUT).find("busy") != std::string_view::npos);
static_assert(statusMeaning(7).empty());

#if !defined(_WIN32)  // the sources are read by their Linux paths

std::string readSource(const char *relative) {
    std::ifstream in(std::string(OMRA_SOURCE_DIR) + "/" + relative);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(StatusCodes, LookUpByCodeAndByName) {
    ASSERT_NE(nullptr, findStatusCode(OMRA_ERR_CANCELLED));
    EXPECT_EQ("OMRA_ERR_CANCELLED", findStatusCode(OMRA_ERR_CANCELLED)->name);
    ASSERT_NE(nullptr, findStatusCode("OMRA_ERR_FLASH_STATE"));
    EXPECT_EQ(OMRA_ERR_FLASH_STATE, findStatusCode("OMRA_ERR_FLASH_STATE")->code);
    EXPECT_EQ(nullptr, findStatusCode(OMRA_NO_CONVERTER));
    EXPECT_EQ(nullptr, findStatusCode("OMRA_NO_CONVERTER"));
}

TEST(StatusCodes, TheHeaderDefinesExactlyTheTablesConstants) {
    const std::string header = readSource("include/omra/omra.h");
    ASSERT_FALSE(header.empty());
    std::map<std::string, std::string> defined;
    const std::regex define(R"(#define (OMRA_(?:OK|ERR_\w+)) \(?(-?\d+)\)?)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        defined[(*it)[1]] = (*it)[2];
    std::map<std::string, std::string> table;
    for (const auto &c : statusCodes) table[std::string(c.name)] = std::to_string(c.code);
    EXPECT_EQ(table, defined);
}

TEST(StatusCodes, TheHeadersCommentListsEveryCode) {
    const std::string header = readSource("include/omra/omra.h");
    const auto begin = header.find("Code   Meaning");
    const auto end = header.find("*/", begin);
    ASSERT_NE(std::string::npos, begin);
    const std::string block = header.substr(begin, end - begin);
    std::set<Status> listed;
    const std::regex row(R"(\n \*\s{1,4}(-?\d+)\s{3})");
    for (std::sregex_iterator it(block.begin(), block.end(), row), e; it != e; ++it)
        listed.insert(std::stoi((*it)[1]));
    std::set<Status> codes;
    for (const auto &c : statusCodes) codes.insert(c.code);
    EXPECT_EQ(codes, listed);
}

TEST(StatusCodes, TheReadmeTableIsTheTable) {
    const std::string readme = readSource("README.md");
    const auto begin = readme.find("| Code | Constant | Meaning |");
    ASSERT_NE(std::string::npos, begin);
    std::istringstream lines(readme.substr(begin));
    std::string line;
    std::getline(lines, line);  // heading
    std::getline(lines, line);  // rule
    std::vector<std::string> rows;
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) rows.push_back(line);
    std::vector<std::string> expected;
    for (const auto &c : statusCodes)
        expected.push_back("| " + std::to_string(c.code) + " | `" + std::string(c.name) + "` | " +
                           std::string(c.meaning) + " |");
    EXPECT_EQ(expected, rows);
}

#endif

}  // namespace
}  // namespace omra::testing

// The one table of status codes and its look-ups. omra.h's constants and the
// README's table are generated from it, and the build checks those copies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "omra/omra.h"
#include "omra/status.hpp"

namespace omra::testing {
namespace {

// Ascending codes (so each code once), each name once, one-line meanings.
constexpr bool tableIsWellFormed() {
    for (std::size_t i = 0; i < std::size(statusCodes); ++i) {
        if (i && statusCodes[i - 1].code >= statusCodes[i].code) return false;
        if (statusCodes[i].meaning.empty() ||
            statusCodes[i].meaning.find('\n') != std::string_view::npos)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (statusCodes[j].name == statusCodes[i].name) return false;
    }
    return true;
}
static_assert(tableIsWellFormed());

// 59 is the device type of "no converter", never a status.
static_assert(statusMeaning(OMRA_NO_CONVERTER).empty());
static_assert(statusMeaning(OMRA_ERR_FLASH_TIMEOUT).find("busy") != std::string_view::npos);
static_assert(statusMeaning(7).empty());

TEST(StatusCodes, LookUpByCodeAndByName) {
    ASSERT_NE(nullptr, findStatusCode(OMRA_ERR_CANCELLED));
    EXPECT_EQ("OMRA_ERR_CANCELLED", findStatusCode(OMRA_ERR_CANCELLED)->name);
    ASSERT_NE(nullptr, findStatusCode("OMRA_ERR_FLASH_STATE"));
    EXPECT_EQ(OMRA_ERR_FLASH_STATE, findStatusCode("OMRA_ERR_FLASH_STATE")->code);
    EXPECT_EQ(nullptr, findStatusCode(OMRA_NO_CONVERTER));
    EXPECT_EQ(nullptr, findStatusCode("OMRA_NO_CONVERTER"));
}

#if !defined(_WIN32)  // the header is read by its Linux path

// The generated block holds the table's constants; none may be defined
// beside it by hand.
TEST(StatusCodes, TheHeaderDefinesExactlyTheTablesConstants) {
    std::ifstream in(std::string(OMRA_SOURCE_DIR) + "/include/omra/omra.h");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    ASSERT_FALSE(header.empty());
    std::map<std::string, std::string> defined;
    const std::regex define(R"(#define (OMRA_(?:OK|ERR_\w+)) \(?(-?\d+)\)?)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        defined[(*it)[1]] = (*it)[2];
    std::map<std::string, std::string> table;
    for (const auto &c : statusCodes) table[std::string(c.name)] = std::to_string(c.code);
    EXPECT_EQ(table, defined);
}

#endif

}  // namespace
}  // namespace omra::testing

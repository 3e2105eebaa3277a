// The bench page's files, built into the tool.
#pragma once

#include <string_view>
#include <vector>

namespace omra::serve {

struct Asset {
    std::string_view url;          // "/", "/app.js", ...
    std::string_view contentType;  // what the response names it
    std::string_view body;
};

const std::vector<Asset> &pageAssets();

}  // namespace omra::serve

// Files the API names (settings, results, clock tables, flash images) lie in
// the folder the server was started in: a request cannot read or write
// anywhere else on the bench PC.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace omra::serve {

class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path root);
    const std::filesystem::path &root() const { return root_; }

    // The file a request names, relative to the folder (or absolute inside
    // it), with links resolved as far as they exist. Throws
    // BadRequest naming `what` when the path is empty, holds a
    // NUL, or leads outside the folder.
    std::filesystem::path resolve(std::string_view path, std::string_view what) const;

private:
    std::filesystem::path root_;
};

}  // namespace omra::serve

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

    // What a path must name where it exists.
    enum class Kind {
        file,    // a regular file: never a folder, a pipe or a device, which would block
        folder,  // a folder
    };

    // The file a request names, relative to the folder (or absolute inside
    // it), with links resolved. Throws BadRequest naming `what` when the
    // path is empty, holds a NUL, leads outside the folder, passes a link
    // that leads nowhere (writing there would create its target, wherever
    // it is), or names something other than `kind` that exists.
    std::filesystem::path resolve(std::string_view path, std::string_view what,
                                  Kind kind = Kind::file) const;

private:
    std::filesystem::path root_;
};

}  // namespace omra::serve

#include "work_folder.hpp"

#include "request_fields.hpp"

namespace omra::serve {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(fs::path root) : root_(fs::weakly_canonical(fs::absolute(root))) {}

fs::path WorkFolder::resolve(std::string_view path, std::string_view what, Kind kind) const {
    const std::string name(what);
    if (path.empty()) throw BadRequest(name + ": no file named");
    if (path.find('\0') != std::string_view::npos)
        throw BadRequest(name + ": the path holds a NUL character");
    fs::path p(path);
    if (p.is_relative()) p = root_ / p;
    // weakly_canonical follows the links that exist, so a link inside the
    // folder that points outside it is caught as well as "..".
    fs::path full;
    try {
        full = fs::weakly_canonical(p);
    } catch (const fs::filesystem_error &e) {
        // A name longer than the system takes, a folder it may not enter:
        // the request's path, not the server, is at fault.
        throw BadRequest(name + " '" + std::string(path) + "' is no path here: " + e.code().message());
    }
    auto [r, f] = std::mismatch(root_.begin(), root_.end(), full.begin(), full.end());
    if (r != root_.end() || f == full.end())
        throw BadRequest(name + " '" + std::string(path) +
                                    "' is outside the working folder " + root_.string());
    // The links that exist are resolved; one left on the way is dangling.
    std::error_code ec;
    fs::path walked = root_;
    for (; f != full.end(); ++f) {
        walked /= *f;
        const fs::file_status link = fs::symlink_status(walked, ec);
        if (fs::is_symlink(link))
            throw BadRequest(name + " '" + std::string(path) + "' passes the link " +
                             walked.lexically_relative(root_).string() + ", which leads nowhere");
        if (!fs::exists(link)) break;
    }
    const fs::file_status status = fs::status(full, ec);
    if (fs::exists(status)) {
        if (kind == Kind::file && !fs::is_regular_file(status))
            throw BadRequest(name + " '" + std::string(path) +
                             "' is no regular file (a folder, a pipe or a device)");
        if (kind == Kind::folder && !fs::is_directory(status))
            throw BadRequest(name + " '" + std::string(path) + "' is no folder");
    }
    return full;
}

}  // namespace omra::serve

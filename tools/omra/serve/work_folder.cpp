#include "work_folder.hpp"

#include "request_fields.hpp"

namespace omra::serve {

namespace fs = std::filesystem;

WorkFolder::WorkFolder(fs::path root) : root_(fs::weakly_canonical(fs::absolute(root))) {}

fs::path WorkFolder::resolve(std::string_view path, std::string_view what) const {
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
    return full;
}

}  // namespace omra::serve

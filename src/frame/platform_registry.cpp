// Platforms by name: a prefix picks the factory, the rest of the name is its
// argument.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame/builtin_platforms.hpp"
#include "omra/platform.hpp"

namespace omra {

namespace {

struct Entry {
    std::string prefix;
    std::vector<std::string> arguments;
    PlatformFactory factory;
};

struct Registry {
    std::recursive_mutex mutex;
    std::vector<Entry> entries;  // registration order, for the list of names
    bool builtinsRegistered = false;
};

// Constructed on first use.
Registry &registry() {
    static Registry r;
    return r;
}

// The built-in platforms come first, whoever asks first; a later
// registration of the same prefix then replaces them.
void ensureBuiltins(Registry &r) {
    if (r.builtinsRegistered) return;
    r.builtinsRegistered = true;
    frame::registerBuiltinPlatforms();
}

}  // namespace

void registerPlatform(std::string prefix, std::vector<std::string> arguments,
                      PlatformFactory factory) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    ensureBuiltins(r);
    for (auto &e : r.entries) {
        if (e.prefix == prefix) {
            e.arguments = std::move(arguments);
            e.factory = std::move(factory);
            return;
        }
    }
    r.entries.push_back(Entry{std::move(prefix), std::move(arguments), std::move(factory)});
}

std::vector<std::string> platformNames() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    ensureBuiltins(r);
    std::vector<std::string> names;
    for (const auto &e : r.entries)
        for (const auto &a : e.arguments) names.push_back(a.empty() ? e.prefix : e.prefix + ':' + a);
    return names;
}

std::string platformNameList() {
    std::string list;
    for (const auto &n : platformNames()) list += (list.empty() ? "" : ", ") + n;
    return list;
}

std::unique_ptr<PlatformInstance> makePlatform(std::string_view name) {
    const auto colon = name.find(':');
    const std::string_view prefix = name.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view{} : name.substr(colon + 1);
    PlatformFactory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        ensureBuiltins(r);
        for (const auto &e : r.entries)
            if (e.prefix == prefix) factory = e.factory;
    }
    // "sim:" names no preset: an empty argument only comes from a bare prefix.
    if (!factory || (colon != std::string_view::npos && argument.empty())) return nullptr;
    return factory(argument);
}

}  // namespace omra

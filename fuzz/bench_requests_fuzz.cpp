// The bench page's requests. A first byte picks what the rest is: the body
// of one API request (parsed as the server does, answered against a
// simulated bench), the method, headers and token of a request to the
// guard, or a path a request names in the work folder. A body the API refuses touches no hardware and is
// refused as a bad request, never with another error; the guard allows
// exactly what each of its three tests allows; a resolved path lies in the
// work folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bench_api.hpp"
#include "fuzz_support.hpp"
#include "omra/platform.hpp"
#include "request_guard.hpp"
#include "sim/presets.hpp"
#include "work_folder.hpp"

namespace {

using omra::fuzz::check;
using omra::serve::BadRequest;
using omra::serve::BenchApi;
using omra::serve::json;

namespace fs = std::filesystem;

const fs::path &workRoot() {
    static const fs::path root = [] {
        const char *dir = std::getenv("TMPDIR");
        fs::path p = fs::path(dir && *dir ? dir : "/tmp") / ("omra-fuzz-" + std::to_string(getpid()) + "-work");
        fs::create_directories(p);
        return fs::canonical(p);
    }();
    return root;
}

using Endpoint = std::function<json(BenchApi &, const json &)>;
const std::vector<Endpoint> endpoints = {
    [](BenchApi &a, const json &b) { return a.search(b); },
    [](BenchApi &a, const json &b) { return a.info(b); },
    [](BenchApi &a, const json &b) { return a.close(b); },
    [](BenchApi &a, const json &b) { return a.readAllRegisters(b); },
    [](BenchApi &a, const json &b) { return a.readRegisters(b); },
    [](BenchApi &a, const json &b) { return a.writeRegisters(b); },
    [](BenchApi &a, const json &b) { return a.compareRegisters(b); },
    [](BenchApi &a, const json &b) { return a.capture(b); },
    [](BenchApi &a, const json &b) { return a.linearity(b); },
    [](BenchApi &a, const json &b) { return a.clockAdd(b); },
    [](BenchApi &a, const json &b) { return a.clockSet(b); },
    [](BenchApi &a, const json &b) { return a.results(b.is_string() ? b.get<std::string>() : b.dump()); },
};

// Captures of millions of pairs are the benchmarks' business, not a fuzzer's.
bool large(const json &body) {
    if (!body.is_object() || !body.contains("samples")) return false;
    const json &s = body["samples"];
    if (s.is_number()) return s.get<double>() > 65536;
    return s.is_string();  // read as a number too, of any size
}

void request(std::uint8_t which, const std::uint8_t *data, std::size_t size) {
    json body;
    try {
        // Any text at all: refused as a bad request, or parsed.
        body = omra::serve::parseRequestBody(
            std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const BadRequest &) {
        return;
    }
    if (large(body)) return;
    omra::sim::Bench sim("both");
    omra::ScopedPlatform bound(omra::Platform{&sim.bench, &sim.bench, &sim.bench});
    BenchApi api(omra::serve::WorkFolder(workRoot()), "sim");
    try {
        const json answer = endpoints[which % endpoints.size()](api, body);
        check(answer.is_object() && answer.contains("ok"), "an answer is an object with ok");
    } catch (const BadRequest &) {
        check(sim.bench.log.empty(), "a refused request touches no hardware");
    } catch (const omra::serve::BenchFailure &) {
        // An export's status: the page shows it.
    }
}

void guard(const std::uint8_t *data, std::size_t size) {
    // Fields apart by NUL bytes: listen address, token, host, origin,
    // presented token, method (none: GET), Referer, Sec-Fetch-Site, Content-Type.
    std::vector<std::string> f(9);
    std::size_t k = 0;
    for (std::size_t i = 0; i < size && k < 9; ++i) {
        if (data[i] == 0) ++k;
        else f[k].push_back(char(data[i]));
    }
    omra::serve::ListenAddress listen;
    try {
        listen = omra::serve::parseListenAddress(f[0]);
    } catch (const std::invalid_argument &) {
        return;
    }
    check(listen.port >= 0 && listen.port <= 65535, "a port is 0..65535");
    const omra::serve::RequestGuard g(listen, f[1]);
    const std::optional<std::string_view> presented =
        f[4].empty() ? std::nullopt : std::optional<std::string_view>(f[4]);
    const std::string method = f[5].empty() ? "GET" : f[5];
    const auto verdict = g.check({method, f[2], f[3], f[6], f[7], f[8], presented});
    // No Origin at all is a request from no page, which may come, unless
    // the browser says a foreign page sent it.
    const bool safe = omra::serve::isSafeMethod(method);
    const bool all = g.hostAllowed(f[2]) && (f[3].empty() || g.originAllowed(f[3])) &&
                     (safe || !f[3].empty() || g.sameSiteAllowed(f[7], f[6])) &&
                     g.tokenAllowed(presented) &&
                     (safe || omra::serve::RequestGuard::isJson(f[8]));
    check((verdict == omra::serve::Verdict::allowed) == all,
          "a request is allowed exactly when host, origin, site, token and body type are");
    if (!f[1].empty() && !presented) check(verdict != omra::serve::Verdict::allowed, "no token, no entry");
}

void path(const std::uint8_t *data, std::size_t size) {
    const omra::serve::WorkFolder folder(workRoot());
    const std::string_view name(reinterpret_cast<const char *>(data), size);
    fs::path resolved;
    try {
        resolved = folder.resolve(name, "file");
    } catch (const BadRequest &) {
        return;
    }
    const auto rel = resolved.lexically_normal().lexically_relative(workRoot());
    check(!rel.empty() && *rel.begin() != "..", "a resolved path lies in the work folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t which = data[0];
    if (which == 0xFE)
        guard(data + 1, size - 1);
    else if (which == 0xFF)
        path(data + 1, size - 1);
    else
        request(which, data + 1, size - 1);
    return 0;
}

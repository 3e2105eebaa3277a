/*
 * Answers the page's request for a register map with an ok flag, the name of the source and the
 * map. The handler passes the optional file name to mapAnswer, which reads the working folder or
 * the page assets and returns JSON; whatever it throws becomes the failure answer in the handler.
 */
#include "register_map_api.hpp"

#include "api_answer.hpp"
#include "assets.hpp"
#include "omra/platform.hpp"
#include <register_map.hpp>

namespace omra::serve {

namespace {

constexpr std::string_view shippedMap = "/register-maps/sim-converter.json";
constexpr const char *folderMap = "register-map.json";

json mapAnswer(const BenchApi &api, const std::string &file) {
    // A named file enters here without the existence test, so a request by name ends in that
    // file's map or an error, not in a fallback.
    if (!file.empty() || std::filesystem::is_regular_file(api.folder().root() / folderMap)) {
        const std::string name = file.empty() ? folderMap : file;
        const auto path = api.folder().resolve(name, "file");
        try {
            return {{"ok", true}, {"source", name}, {"map", registerMapJson(readRegisterMap(path))}};
        } catch (const RegisterMapError &e) {
            throw BadRequest(std::string("register map ") + e.what());
        }
    }
    if (boundSimulatedBench())
        for (const Asset &a : pageAssets())
            if (a.url == shippedMap)
                return {{"ok", true},
                        {"source", "built in: the simulated converter's"},
                        {"map", registerMapJson(parseRegisterMap(a.body))}};
    return {{"ok", true}, {"source", nullptr}, {"map", nullptr}};
}

}  // namespace

void addRegisterMapRoutes(httplib::Server &http, const BenchApi &api) {
    // The handler keeps api by reference, so api must outlive the server's routes.
    http.Get("/api/register-map", [&api](const httplib::Request &req, httplib::Response &res) {
        try {
            sendJson(res, 200, mapAnswer(api, req.get_param_value("file")));
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
}

}  // namespace omra::serve

/*
 * Reads, checks and writes test-settings files for the page's editor. One table, members, ties
 * each JSON key to its line in the file and its place in TestSettings, and both conversions and
 * the naming of faults run over it. A request's JSON becomes TestSettings through fromJson(), then
 * plan() tries it with measurement::planTest and gathers the faults by field. Saving writes the
 * file only after that succeeds.
 */
#include "settings_api.hpp"

#include <cstdint>
#include <limits>

#include "api_answer.hpp"
#include "omra/measurement.hpp"

namespace omra::serve {

namespace {

using measurement::TestSettings;

// Each member beside the file's line it stands for (planTest names a fault
// by its line) and where it is kept.
struct Member {
    const char *key;
    const char *line;
    // Exactly one of `number` and `text` is set in each row; the code tests `number` and takes
    // `text` to be valid when it is null.
    std::int32_t StoreSettings::*number;  // null for the text lines
    std::string TestSettings::*text;
};

// A new setting needs a row here and its key in the list in fromJson(). The `line` text must match
// how planTest's messages begin, or a fault cannot be traced to its field.
const Member members[] = {
    {"device", "Device", nullptr, &TestSettings::deviceName},
    {"resolution", "Resolution", &StoreSettings::Resolution, nullptr},
    {"fs", "Fs", &StoreSettings::Fs, nullptr},
    {"fin", "Fin", &StoreSettings::Fin, nullptr},
    {"samples", "Number of samples", &StoreSettings::NumberOfSamples, nullptr},
    {"data_stream", "Data stream", &StoreSettings::DataStream, nullptr},
    {"data_encoding", "Data encoding", &StoreSettings::DataEncoding, nullptr},
    {"coherency", "Coherency", &StoreSettings::Coherency, nullptr},
    {"fixed_parameter", "Fixed parameter", &StoreSettings::FixedParameter, nullptr},
    {"fft_averaging", "Enable FFT averaging", &StoreSettings::EnableFftAveraging, nullptr},
    {"trials", "Number of trials", &StoreSettings::NumberOfTrials, nullptr},
    {"store_to_file", "Store to file", &StoreSettings::StoreToFile, nullptr},
    {"line_header", "Line header", nullptr, &TestSettings::lineHeader},
    {"file_path", "File path", nullptr, &TestSettings::filePath},
    {"comments", "Comments", nullptr, &TestSettings::comments},
};

// What a new settings file starts from: a coherent test of one trial.
TestSettings defaults() {
    // These values also fill in members a request leaves out and replace faulty ones in plan().
    // They therefore have to plan without a fault themselves.
    TestSettings t;
    t.deviceName = "dut";
    t.values.Resolution = 12;
    t.values.Fs = 10000000;
    t.values.Fin = 1000000;
    t.values.NumberOfSamples = 16384;
    t.values.Coherency = 1;
    t.values.NumberOfTrials = 1;
    t.lineHeader = "bench";
    t.filePath = "samples";
    t.comments = "-";
    return t;
}

json toJson(const TestSettings &t) {
    json j = json::object();
    for (const Member &m : members)
        j[m.key] = m.number ? json(t.values.*m.number) : json(t.*m.text);
    return j;
}

// Members left out take the defaults, not what an existing file holds, so saving a partial object
// resets the rest of the file.
TestSettings fromJson(const json &body) {
    std::initializer_list<const char *> keys = {
        "device", "resolution", "fs", "fin", "samples", "data_stream", "data_encoding", "coherency",
        "fixed_parameter", "fft_averaging", "trials", "store_to_file", "line_header", "file_path",
        "comments"};
    RequestFields f(body, keys);
    TestSettings t = defaults();
    for (const Member &m : members) {
        if (!f.has(m.key)) continue;
        // The bounds are those of int32, so the cast cannot change the value.
        if (m.number)
            t.values.*m.number = std::int32_t(*f.integer(m.key, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
        else
            t.*m.text = f.text(m.key).value_or("");
    }
    return t;
}

// The member a planning fault names: the longest line name it opens with.
const Member *memberOf(const std::string &message) {
    // With the prefix removed, a message such as "test settings: Fs ..." opens with "Fs" and leads
    // to the member "fs". The match is case-sensitive, and nullptr means no line name fits.
    std::string_view m = message;
    constexpr std::string_view head = "test settings: ";
    if (m.starts_with(head)) m.remove_prefix(head.size());
    const Member *best = nullptr;
    for (const Member &member : members) {
        const std::string_view line = member.line;
        if (m.starts_with(line) && (!best || line.size() > std::string_view(best->line).size()))
            best = &member;
    }
    return best;
}

// Plans the test; on a fault, puts the field back to its default and plans
// again, so that every field at fault is named at once.
std::pair<std::optional<measurement::TestPlan>, json> plan(TestSettings settings) {
    // `settings` is a copy, so the repairs below do not reach the caller. With Fs and the number
    // of trials both at fault, round 0 records one, round 1 the other, and round 2 plans.
    json errors = json::array();
    const TestSettings fallback = defaults();
    // One round for each member that may be at fault, and one more to plan the repaired settings.
    // The bound also ends the loop if a default itself is refused.
    for (std::size_t round = 0; round <= std::size(members); ++round) {
        try {
            auto p = measurement::planTest(settings);
            if (errors.empty()) return {p, errors};
            // This plan comes from repaired settings, not from those asked for, so only the errors
            // are returned.
            return {std::nullopt, errors};
        } catch (const measurement::MeasurementError &e) {
            const Member *m = memberOf(e.detail().empty() ? e.what() : e.detail());
            errors.push_back({{"field", m ? json(m->key) : json(nullptr)},
                              {"error", e.detail().empty() ? std::string(e.what()) : e.detail()}});
            // Without a known field there is nothing to put back, and another round would meet the
            // same fault. The error is still reported, with a null field.
            if (!m) break;
            if (m->number) settings.values.*m->number = fallback.values.*m->number;
            else settings.*m->text = fallback.*m->text;
        }
    }
    return {std::nullopt, errors};
}

json planJson(const measurement::TestPlan &p) {
    return {{"device", p.deviceName}, {"samples", p.samples}, {"trials", p.trials},
            {"fs_hz", p.fsHz},        {"fin_hz", p.finHz},     {"coherent", p.coherent},
            {"cycles", p.cycles},     {"averaged", p.averaged}, {"stores_samples", p.storeSamples}};
}

// The answer of a check: the plan, or 400 with each field at fault.
bool answerCheck(httplib::Response &res, const TestSettings &settings, json extra = json::object()) {
    // A missing plan comes with at least one error, since each way out of plan() without one has
    // recorded a fault. That makes errors[0] valid below.
    auto [p, errors] = plan(settings);
    if (!p) {
        json j = {{"ok", false},
                  {"error", "the settings do not plan: " + errors[0]["error"].get<std::string>()},
                  {"errors", errors}};
        sendJson(res, 400, j);
        return false;
    }
    json j = {{"ok", true}, {"plan", planJson(*p)}};
    j.update(extra);
    sendJson(res, 200, j);
    return true;
}

}  // namespace

// The handlers keep a reference to `api`, so it must outlive the server's use of these routes.
void addSettingsRoutes(httplib::Server &http, const BenchApi &api) {
    http.Get("/api/settings", [&api](const httplib::Request &req, httplib::Response &res) {
        try {
            const std::string name = req.get_param_value("file");
            if (name.empty()) throw BadRequest("file: missing");
            const auto path = api.folder().resolve(name, "file");
            const bool exists = std::filesystem::exists(path);
            TestSettings t = defaults();
            // A file that does not exist is not an error: the answer then holds the defaults with
            // "exists" false.
            if (exists) {
                try {
                    t = measurement::readTestSettings(path.string());
                } catch (const measurement::MeasurementError &e) {
                    // Rethrown as a BadRequest so that the message names the file as the request
                    // did.
                    throw BadRequest("settings '" + name + "': " + e.what());
                }
            }
            sendJson(res, 200, {{"ok", true}, {"file", name}, {"exists", exists}, {"settings", toJson(t)}});
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
    http.Post("/api/settings/check", [](const httplib::Request &req, httplib::Response &res) {
        try {
            const json body = parseRequestBody(req.body);
            RequestFields f(body, {"settings"});
            // An absent "settings" is treated as {}, which checks the defaults.
            answerCheck(res, fromJson(f.has("settings") ? f.raw("settings") : json::object()));
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
    http.Post("/api/settings/save", [&api](const httplib::Request &req, httplib::Response &res) {
        try {
            const json body = parseRequestBody(req.body);
            RequestFields f(body, {"file", "settings"});
            const std::string name = f.requiredText("file");
            const auto path = api.folder().resolve(name, "file");
            const TestSettings t = fromJson(f.has("settings") ? f.raw("settings") : json::object());
            // Planning comes before the write, so settings at fault leave an existing file as it
            // was.
            auto [p, errors] = plan(t);
            if (!p) {
                // Plans `t` a second time just to build the same 400 answer that a check gives;
                // plan() worked on a copy, so `t` still has its faults.
                answerCheck(res, t);
                return;
            }
            measurement::writeTestSettings(path.string(), t);
            sendJson(res, 200, {{"ok", true}, {"file", name}, {"plan", planJson(*p)}});
        } catch (...) {
            sendFailure(res, std::current_exception());
        }
    });
}

}  // namespace omra::serve

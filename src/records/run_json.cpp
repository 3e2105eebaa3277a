// Runs, summaries and comparisons as JSON: the one shape the tool, the page
// and the C interface hand out. NaN (a figure not measured) is null.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "omra/records.hpp"

namespace omra::records {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so infinities also become null here; numberOf reads null back as
// NaN, which means an infinite value does not survive the round trip.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Writes compact text on one line. With the replace handler, bytes that are not valid UTF-8 (in a
// note, host or path, say) become the replacement character instead of making dump throw.
std::string dump(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Pairs figureNames[i] with f[i] by index, so the names and the figures must stay in the same
// order.
Json figuresJson(const Figures &f) {
    Json j = Json::object();
    for (std::size_t i = 0; i < figureCount; ++i) j[std::string(figureNames[i])] = number(f[i]);
    return j;
}

// What a summary and a run both begin with (their members share names).
template <class R> Json head(const R &r) {
    // An ordered_json keeps keys as they were inserted, so the order of these assignments is the
    // order in the output.
    Json j = Json::object();
    j["id"] = r.id;
    j["uid"] = r.uid;
    j["kind"] = std::string(runKindName(r.kind));
    j["status"] = r.complete ? "complete" : "stopped";
    j["started_at"] = r.startedAt;
    j["host"] = r.host;
    j["part"] = r.part;
    j["labels"] = r.labels;
    j["platform"] = r.platform;
    j["device"] = r.device;
    j["fs_hz"] = number(r.fsHz);
    j["fin_hz"] = number(r.finHz);
    return j;
}

// Here "rows" is a count, while in run() the same key holds an array. runFromJson takes only an
// array there, so a summary fed back to it gives a run without rows.
Json summary(const RunSummary &s) {
    Json j = head(s);
    j["rows"] = s.rowCount;
    return j;
}

// Without withRows the "rows" key is left out altogether rather than given as an empty array;
// comparisons use that form.
Json run(const Run &r, bool withRows) {
    Json j = head(r);
    j["finished_at"] = r.finishedAt;
    // A negative type stands for unknown and goes out as null; runFromJson turns null back into
    // -1.
    j["device_type"] = r.deviceType < 0 ? Json() : Json(r.deviceType);
    j["board_identity"] = r.boardIdentity;
    j["library_version"] = r.libraryVersion;
    j["tool_version"] = r.toolVersion;
    j["settings_path"] = r.settingsPath;
    j["settings"] = r.settings;
    j["register_digest"] = r.registerDigest;
    j["register_list"] = r.registerList;
    j["samples"] = r.samples;
    j["trials"] = r.trials;
    j["window"] = r.window;
    j["coherent"] = r.coherent;
    j["results_path"] = r.resultsPath;
    j["note"] = r.note;
    if (!withRows) return j;
    Json rows = Json::array();
    for (const RunRow &row : r.rows) {
        Json x = Json::object();
        x["name"] = row.name;
        x["channel"] = row.channel;
        x["trial"] = row.trial;
        // The point is optional: null means the row has none, which keeps it apart from point 0.
        x["point"] = row.point ? Json(*row.point) : Json();
        // pointParams holds JSON as text. It is parsed so that it nests as a value, {"a":2}, and
        // not as a quoted string with escapes; runFromJson dumps the object back to text.
        x["point_params"] = row.pointParams.empty() ? Json() : Json::parse(row.pointParams, nullptr, false);
        x["fs_hz"] = number(row.fsHz);
        x["fin_hz"] = number(row.finHz);
        // The figures go in beside the row's other keys, not in an object of their own. update
        // overwrites a key already there, so a figure must not share a name with the keys set
        // above.
        x.update(figuresJson(row.figures));
        x["spur_hz"] = number(row.spurHz);
        x["spur_dbc"] = number(row.spurDbc);
        Json h = Json::array();
        for (double v : row.harmonicsDbc) h.push_back(number(v));
        x["harmonics_dbc"] = std::move(h);
        x["warnings"] = row.warnings;
        // Spectrum and samples appear only when the row carries them. A run read by Store::get
        // without its data therefore has neither key, which is not the same as an empty array.
        if (!row.spectrumDbfs.empty()) {
            Json s = Json::array();
            for (float v : row.spectrumDbfs) s.push_back(number(v));
            x["spectrum_dbfs"] = std::move(s);
        }
        if (!row.samples.empty()) x["samples"] = row.samples;
        rows.push_back(std::move(x));
    }
    j["rows"] = std::move(rows);
    return j;
}

// The counterpart of number(): a missing key, null or a value of another type all give NaN, so a
// figure not measured comes back as such.
double numberOf(const Json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : std::nan("");
}
// A missing key, null and a value that is no string all give "", so callers cannot tell them from
// a text that was given empty.
std::string textOf(const Json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Elements that are no strings are dropped, so the result can be shorter than the array: ["a", 3,
// "b"] gives a and b.
std::vector<std::string> textsOf(const Json &j, const char *key) {
    std::vector<std::string> out;
    if (const auto it = j.find(key); it != j.end() && it->is_array())
        for (const auto &v : *it)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}
// Only JSON integers count: 3 is taken, but 3.0 and "3" give the fallback.
std::int64_t integerOf(const Json &j, const char *key, std::int64_t otherwise) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : otherwise;
}

}  // namespace

// Empty text gives the default filter. Otherwise keys that are missing or of the wrong type leave
// their condition out, while an unknown kind or a malformed figure condition throws
// std::invalid_argument.
RunFilter filterFromJson(std::string_view text) {
    RunFilter f;
    if (text.empty()) return f;
    // With exceptions off, bad syntax yields a discarded value, which is no object either, so the
    // one check below covers both broken text and JSON of another type.
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) throw std::invalid_argument("a run filter: not a JSON object");
    f.part = textOf(j, "part");
    f.label = textOf(j, "label");
    f.platform = textOf(j, "platform");
    f.device = textOf(j, "device");
    f.since = textOf(j, "since");
    f.until = textOf(j, "until");
    if (const std::string kind = textOf(j, "kind"); !kind.empty()) {
        f.kind = parseRunKind(kind);
        if (!f.kind) throw std::invalid_argument("a run filter: no kind '" + kind + "' (capture, test or sweep)");
    }
    for (const std::string &c : textsOf(j, "figures")) f.figures.push_back(parseFigureCondition(c));
    // Store::list adds no LIMIT when the limit is 0, so a missing or negative one, such as -5, is
    // raised to 0 and lists everything.
    f.limit = std::size_t(std::max<std::int64_t>(0, integerOf(j, "limit", 0)));
    return f;
}

// Reads the shape run() writes, but takes no id or uid from the text: Store::record gives a run
// without a uid a new one, and its id comes from the database.
Run runFromJson(std::string_view text) {
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) throw std::invalid_argument("a run: not a JSON object");
    Run r;
    if (const std::string kind = textOf(j, "kind"); !kind.empty()) {
        const auto k = parseRunKind(kind);
        if (!k) throw std::invalid_argument("a run: no kind '" + kind + "' (capture, test or sweep)");
        r.kind = *k;
    }
    // Only the word "stopped" marks a run as incomplete; a missing or unknown status counts as
    // complete.
    r.complete = textOf(j, "status") != "stopped";
    r.startedAt = textOf(j, "started_at");
    r.finishedAt = textOf(j, "finished_at");
    r.host = textOf(j, "host");
    r.part = textOf(j, "part");
    r.labels = textsOf(j, "labels");
    r.platform = textOf(j, "platform");
    r.device = textOf(j, "device");
    r.deviceType = int(integerOf(j, "device_type", -1));
    r.boardIdentity = textOf(j, "board_identity");
    r.libraryVersion = textOf(j, "library_version");
    r.toolVersion = textOf(j, "tool_version");
    r.settingsPath = textOf(j, "settings_path");
    r.settings = textOf(j, "settings");
    r.registerList = textOf(j, "register_list");
    r.registerDigest = textOf(j, "register_digest");
    // A digest given in the text is kept. It is worked out only when there is a register list
    // without one, and with both empty it stays empty.
    if (r.registerDigest.empty() && !r.registerList.empty()) r.registerDigest = sha256Hex(r.registerList);
    r.fsHz = numberOf(j, "fs_hz");
    r.finHz = numberOf(j, "fin_hz");
    r.samples = std::uint32_t(integerOf(j, "samples", 0));
    r.trials = std::uint32_t(integerOf(j, "trials", 0));
    r.window = textOf(j, "window");
    r.coherent = j.value("coherent", false);
    r.resultsPath = textOf(j, "results_path");
    r.note = textOf(j, "note");
    // Without a "rows" array the run simply has no rows, but one element that is no object rejects
    // the whole run.
    if (const auto rows = j.find("rows"); rows != j.end() && rows->is_array())
        for (const Json &x : *rows) {
            if (!x.is_object()) throw std::invalid_argument("a run: a row is not a JSON object");
            RunRow row;
            row.name = textOf(x, "name");
            row.channel = int(integerOf(x, "channel", 0));
            row.trial = unsigned(integerOf(x, "trial", 0));
            // The fallback -1 doubles as the mark for no point, so null, a missing key and a
            // negative number all leave row.point unset.
            if (const std::int64_t p = integerOf(x, "point", -1); p >= 0) row.point = unsigned(p);
            if (const auto pp = x.find("point_params"); pp != x.end() && pp->is_object()) row.pointParams = dump(*pp);
            row.fsHz = numberOf(x, "fs_hz");
            row.finHz = numberOf(x, "fin_hz");
            // The key is passed as a plain C string, so each name in figureNames has to end in a
            // null character.
            for (std::size_t f = 0; f < figureCount; ++f) row.figures[f] = numberOf(x, figureNames[f].data());
            row.spurHz = numberOf(x, "spur_hz");
            row.spurDbc = numberOf(x, "spur_dbc");
            // An entry that is no number becomes NaN instead of being skipped, so that the later
            // harmonics keep their positions: [-80, null, -95] stays three long. The spectrum
            // below does the same for its bins.
            if (const auto h = x.find("harmonics_dbc"); h != x.end() && h->is_array())
                for (const auto &v : *h) row.harmonicsDbc.push_back(v.is_number() ? v.get<double>() : std::nan(""));
            row.warnings = textsOf(x, "warnings");
            if (const auto sp = x.find("spectrum_dbfs"); sp != x.end() && sp->is_array())
                for (const auto &v : *sp) row.spectrumDbfs.push_back(v.is_number() ? v.get<float>() : NAN);
            if (const auto sm = x.find("samples"); sm != x.end() && sm->is_array())
                for (const auto &v : *sm) row.samples.push_back(v.get<std::uint16_t>());
            r.rows.push_back(std::move(row));
        }
    return r;
}

std::string summaryJson(const RunSummary &s) { return dump(summary(s)); }

std::string runJson(const Run &r) { return dump(run(r, true)); }

std::string summariesJson(const std::vector<RunSummary> &summaries) {
    Json a = Json::array();
    for (const RunSummary &s : summaries) a.push_back(summary(s));
    return dump(a);
}

std::string runsJson(const std::vector<Run> &runs) {
    Json a = Json::array();
    for (const Run &r : runs) a.push_back(run(r, true));
    return dump(a);
}

// The runs go out without their rows. Each line then holds, for each figure name, two arrays in
// the order of line.figures: the values, and their differences from the first entry.
std::string comparisonJson(const RunComparison &c) {
    Json j = Json::object();
    Json runs = Json::array();
    for (const Run &r : c.runs) runs.push_back(run(r, false));
    j["runs"] = std::move(runs);
    Json lines = Json::array();
    for (const RunComparison::Line &line : c.lines) {
        Json l = Json::object();
        l["channel"] = line.channel;
        l["trial"] = line.trial;
        l["point"] = line.point ? Json(*line.point) : Json();
        Json figures = Json::object(), differences = Json::object();
        for (std::size_t f = 0; f < figureCount; ++f) {
            Json values = Json::array(), deltas = Json::array();
            // The first entry is the baseline for the differences, and front() needs line.figures
            // not to be empty.
            const auto &first = line.figures.front();
            for (const auto &fig : line.figures) {
                values.push_back(fig ? number((*fig)[f]) : Json());
                // A difference needs both sides. Entries 70, none, 71.5 give the values [70, null,
                // 71.5] and the differences [0, null, 1.5]; if the first entry is missing, all the
                // differences are null. A NaN on either side also ends as null, through number().
                deltas.push_back(fig && first ? number((*fig)[f] - (*first)[f]) : Json());
            }
            figures[std::string(figureNames[f])] = std::move(values);
            differences[std::string(figureNames[f])] = std::move(deltas);
        }
        l["figures"] = std::move(figures);
        l["differences"] = std::move(differences);
        lines.push_back(std::move(l));
    }
    j["lines"] = std::move(lines);
    return dump(j);
}

}  // namespace omra::records

// Runs, summaries and comparisons as JSON: the one shape the tool, the page
// and the C interface hand out. NaN (a figure not measured) is null.
#include <cmath>

#include <nlohmann/json.hpp>

#include "omra/records.hpp"

namespace omra::records {
namespace {

using Json = nlohmann::ordered_json;

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(); }

std::string dump(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json figuresJson(const Figures &f) {
    Json j = Json::object();
    for (std::size_t i = 0; i < figureCount; ++i) j[std::string(figureNames[i])] = number(f[i]);
    return j;
}

Json summary(const RunSummary &s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["uid"] = s.uid;
    j["kind"] = std::string(runKindName(s.kind));
    j["status"] = s.complete ? "complete" : "stopped";
    j["started_at"] = s.startedAt;
    j["host"] = s.host;
    j["part"] = s.part;
    j["labels"] = s.labels;
    j["platform"] = s.platform;
    j["device"] = s.device;
    j["fs_hz"] = number(s.fsHz);
    j["fin_hz"] = number(s.finHz);
    j["rows"] = s.rowCount;
    return j;
}

Json run(const Run &r, bool withRows) {
    Json j = Json::object();
    j["id"] = r.id;
    j["uid"] = r.uid;
    j["kind"] = std::string(runKindName(r.kind));
    j["status"] = r.complete ? "complete" : "stopped";
    j["started_at"] = r.startedAt;
    j["finished_at"] = r.finishedAt;
    j["host"] = r.host;
    j["part"] = r.part;
    j["labels"] = r.labels;
    j["platform"] = r.platform;
    j["device"] = r.device;
    j["device_type"] = r.deviceType < 0 ? Json() : Json(r.deviceType);
    j["board_identity"] = r.boardIdentity;
    j["library_version"] = r.libraryVersion;
    j["tool_version"] = r.toolVersion;
    j["settings_path"] = r.settingsPath;
    j["settings"] = r.settings;
    j["register_digest"] = r.registerDigest;
    j["register_list"] = r.registerList;
    j["fs_hz"] = number(r.fsHz);
    j["fin_hz"] = number(r.finHz);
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
        x["point"] = row.point ? Json(*row.point) : Json();
        x["point_params"] = row.pointParams.empty() ? Json() : Json::parse(row.pointParams, nullptr, false);
        x["fs_hz"] = number(row.fsHz);
        x["fin_hz"] = number(row.finHz);
        x.update(figuresJson(row.figures));
        x["spur_hz"] = number(row.spurHz);
        x["spur_dbc"] = number(row.spurDbc);
        Json h = Json::array();
        for (double v : row.harmonicsDbc) h.push_back(number(v));
        x["harmonics_dbc"] = std::move(h);
        x["warnings"] = row.warnings;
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

}  // namespace

std::string summaryJson(const RunSummary &s) { return dump(summary(s)); }

std::string runJson(const Run &r) { return dump(run(r, true)); }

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
            const auto &first = line.figures.front();
            for (const auto &fig : line.figures) {
                values.push_back(fig ? number((*fig)[f]) : Json());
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

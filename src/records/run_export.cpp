// Runs' rows as CSV (RFC 4180 quoting), one line a row with its run's context.
#include <cmath>
#include <cstdio>
#include <string>

#include "omra/records.hpp"

namespace omra::records {
namespace {

std::string quoted(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string number(double v) {
    if (!std::isfinite(v)) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

std::string runsCsv(const std::vector<Run> &runs) {
    std::string out = "run,uid,kind,status,started_at,host,part,labels,platform,device,name,channel,trial,point,"
                      "point_params,fs_hz,fin_hz";
    for (auto f : figureNames) out += "," + std::string(f);
    out += ",spur_hz,spur_dbc\r\n";
    for (const Run &run : runs) {
        std::string labels;
        for (const auto &l : run.labels) labels += (labels.empty() ? "" : ";") + l;
        const std::string head = std::to_string(run.id) + "," + run.uid + "," + std::string(runKindName(run.kind)) +
                                 "," + (run.complete ? "complete" : "stopped") + "," + quoted(run.startedAt) + "," +
                                 quoted(run.host) + "," + quoted(run.part) + "," + quoted(labels) + "," +
                                 quoted(run.platform) + "," + quoted(run.device);
        for (const RunRow &row : run.rows) {
            out += head + "," + quoted(row.name) + "," + std::to_string(row.channel) + "," + std::to_string(row.trial) +
                   "," + (row.point ? std::to_string(*row.point) : "") + "," + quoted(row.pointParams) + "," +
                   number(row.fsHz) + "," + number(row.finHz);
            for (double f : row.figures) out += "," + number(f);
            out += "," + number(row.spurHz) + "," + number(row.spurDbc) + "\r\n";
        }
    }
    return out;
}

}  // namespace omra::records

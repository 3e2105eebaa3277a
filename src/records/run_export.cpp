// Runs' rows as CSV (RFC 4180 quoting), one line a row with its run's context.
#include <cmath>
#include <cstdio>
#include <string>

#include "omra/records.hpp"

namespace omra::records {
namespace {

// Appends fields with their separators, quoting where a field needs it.
class CsvLine {
public:
    // Writes a header line and then one line for each row, repeating the run's own fields on each.
    // The fields go through CsvLine, which appends to the caller's string and puts a comma before
    // each field but a line's first. end() must close a line, or the next one continues it. Values
    // must be appended in the header's order, since nothing else ties them to their names.
    explicit CsvLine(std::string &out) : out_(out) {}
    CsvLine &text(const std::string &s) {
        separate();
        if (s.find_first_of(",\"\r\n") == std::string::npos) {
            out_.append(s);
            return *this;
        }
        out_.push_back('"');
        for (char c : s) {
            // A quote inside a quoted field is doubled: 5" disk becomes "5"" disk".
            if (c == '"') out_.push_back('"');
            out_.push_back(c);
        }
        out_.push_back('"');
        return *this;
    }
    CsvLine &number(double v) {
        separate();
        // NaN and infinity leave the field empty, but its separator is already written, so later
        // columns stay in place.
        if (std::isfinite(v)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.10g", v);
            out_.append(buf);
        }
        return *this;
    }
    CsvLine &integer(long long v) {
        separate();
        out_.append(std::to_string(v));
        return *this;
    }
    CsvLine &empty() {
        separate();
        return *this;
    }
    void end() {
        out_.append("\r\n");
        first_ = true;
    }

private:
    void separate() {
        if (!first_) out_.push_back(',');
        first_ = false;
    }
    std::string &out_;
    bool first_ = true;
};

}  // namespace

std::string runsCsv(const std::vector<Run> &runs) {
    std::string out;
    CsvLine line(out);
    for (const char *h : {"run", "uid", "kind", "status", "started_at", "host", "part", "labels", "platform", "device",
                          "name", "channel", "trial", "point", "point_params", "fs_hz", "fin_hz"})
        line.text(h);
    for (auto f : figureNames) line.text(std::string(f));
    line.text("spur_hz").text("spur_dbc").end();
    for (const Run &run : runs) {
        // Joined once for the run, then repeated on its rows: labels a and b give "a;b".
        std::string labels;
        for (const auto &l : run.labels) {
            if (!labels.empty()) labels.push_back(';');
            labels.append(l);
        }
        for (const RunRow &row : run.rows) {
            line.integer(run.id).text(run.uid).text(std::string(runKindName(run.kind)))
                .text(run.complete ? "complete" : "stopped").text(run.startedAt).text(run.host).text(run.part)
                .text(labels).text(run.platform).text(run.device).text(row.name).integer(row.channel)
                .integer(row.trial);
            // A missing point gives an empty field, distinct from point 0.
            if (row.point) {
                line.integer(*row.point);
            } else {
                line.empty();
            }
            line.text(row.pointParams).number(row.fsHz).number(row.finHz);
            // These must match figureNames in number and order, or the columns shift against the
            // header.
            for (double f : row.figures) line.number(f);
            line.number(row.spurHz).number(row.spurDbc).end();
        }
    }
    return out;
}

}  // namespace omra::records

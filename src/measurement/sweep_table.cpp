// The tidy table of a sweep: one CSV row per point and channel, every figure
// with its trial statistics. It is also what a stopped sweep resumes from.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "omra/sweep.hpp"
#include "sweep_text.hpp"

namespace omra::measurement {

namespace {

using namespace sweeptext;

// Turns sweep rows into CSV text and back. The header and the row are built separately but in the
// same order: the point columns, four statistics for each figure, then the verdict and the failed
// figures, so a column changed in one has to change in the other. Writing replaces a whole file,
// while single rows can be appended with sweepTableRow. Reading takes only a file whose header
// equals the current one exactly and then finds cells by column name, so a changed column makes
// existing tables unreadable.
const char *const pointColumns[] = {"point", "variant", "fs_hz", "fin_nominal_hz", "fin_hz", "level_dbfs",
                                    "channel", "trials", "generator_dbm", "level_settings", "level_settled"};
const char *const statNames[] = {"mean", "min", "max", "std"};

// Ten significant digits: 122880000 stays 122880000, and a missing figure goes out as `nan`, which
// strtod reads back.
std::string num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

std::string sweepTableHeader() {
    std::string h;
    for (const char *c : pointColumns) h += std::string(h.empty() ? "" : ",") + c;
    for (const char *f : sweepFigureNames)
        for (const char *s : statNames) h += std::string(",") + f + "_" + s;
    return h + ",verdict,failed";
}

// Cells are not quoted, so no text in them may contain a comma; the failed figures are joined with
// ';' instead. With none failed the row ends in an empty cell, which split() keeps, so the count
// of cells still fits the header.
std::string sweepTableRow(const SweepResult &r) {
    const SweepPoint &p = r.point;
    std::vector<std::string> cells = {std::to_string(p.index), p.variant, num(p.fsHz), num(p.nominalFinHz),
                                      num(p.finHz), num(p.levelDbfs), std::to_string(r.channel),
                                      std::to_string(r.trials), num(r.generatorDbm),
                                      std::to_string(r.levelSettings), r.levelSettled ? "1" : "0"};
    for (const FigureStats &s : r.figures)
        for (double v : {s.mean, s.min, s.max, s.std}) cells.push_back(num(v));
    cells.push_back(r.pass ? "pass" : "fail");
    std::string failed;
    for (const auto &f : r.failed) {
        if (!failed.empty()) failed += ';';
        failed += f;
    }
    cells.push_back(failed);
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in a long concatenation.
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) row += ',';
        row += cells[i];
    }
    return row;
}

void writeSweepTable(const std::string &path, const std::vector<SweepResult> &results) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        const int e = errno ? errno : EIO;
        throw MeasurementError(e, "writeSweepTable", "cannot write " + path + ": " + std::strerror(e));
    }
    out << sweepTableHeader() << '\n';
    for (const auto &r : results) out << sweepTableRow(r) << '\n';
    // The flush brings out write errors, such as a full disk, that the stream's destructor would
    // pass over in silence.
    if (!out.flush()) throw MeasurementError(EIO, "writeSweepTable", "cannot write " + path);
}

std::vector<SweepResult> readSweepTable(const std::string &path) {
    const std::string text = readText(path, "sweep table");
    std::vector<SweepResult> results;
    std::vector<std::string> header;
    int n = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find('\n', from);
        // A last line without a newline runs to the end of the text; `from` then passes
        // text.size() and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(from, end - from));
        from = end + 1;
        ++n;
        if (line.empty()) continue;
        const auto cells = split(line, ',');
        if (header.empty()) {
            if (line != sweepTableHeader()) bad(path, n, "not a sweep table of this version (its header differs)");
            header = cells;
            continue;
        }
        // A row cut short by a sweep that ended mid-write is left out; it is measured again.
        if (cells.size() != header.size()) continue;
        std::map<std::string, std::string> cell;
        for (std::size_t i = 0; i < cells.size(); ++i) cell[header[i]] = cells[i];
        // The whole cell has to parse as a number, without the k, M and G suffixes that number()
        // takes. An empty cell is an error too.
        auto value = [&](const std::string &column) {
            const std::string &t = cell[column];
            char *stop = nullptr;
            const double v = std::strtod(t.c_str(), &stop);
            if (t.empty() || *stop) bad(path, n, column + " '" + t + "' is not a number");
            return v;
        };
        SweepResult r;
        r.point.index = unsigned(value("point"));
        r.point.variant = cell["variant"];
        r.point.fsHz = value("fs_hz");
        r.point.nominalFinHz = value("fin_nominal_hz");
        r.point.finHz = value("fin_hz");
        r.point.levelDbfs = value("level_dbfs");
        r.channel = int(value("channel"));
        r.trials = unsigned(value("trials"));
        r.generatorDbm = value("generator_dbm");
        r.levelSettings = unsigned(value("level_settings"));
        r.levelSettled = value("level_settled") != 0;
        for (std::size_t f = 0; f < sweepFigureCount; ++f) {
            const std::string name = sweepFigureNames[f];
            r.figures[f] = {value(name + "_mean"), value(name + "_min"), value(name + "_max"), value(name + "_std")};
        }
        r.pass = cell["verdict"] == "pass";
        // split() returns one empty piece for an empty cell, which would read as one failed figure
        // without a name.
        if (!cell["failed"].empty()) r.failed = split(cell["failed"], ';');
        results.push_back(r);
    }
    return results;
}

}  // namespace omra::measurement

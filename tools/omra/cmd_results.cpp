// omra results: a results file exported as a tidy table (one header row,
// full-precision numbers, a row index, no units row), as CSV or JSON.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "omra/files.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

struct ResultsOptions {
    std::string file;
    std::string name;
    bool csv = false;
};

void runResults(Tool &tool, const ResultsOptions &o) {
    std::vector<TidyRow> rows;
    try {
        rows = tidyRows(readResultsFile(o.file), o.name);
    } catch (const FileError &e) {
        throw ToolError(e.status(), "readResultsFile", e.what());
    }
    if (o.csv) {
        writeTidyCsv(std::cout, rows);
        std::cout.flush();
        return;
    }
    std::ostringstream text;
    text << "row\tname\tline header\tFin MHz\tENOB\tSINAD dBc\tSFDR dBc\n";
    for (const TidyRow &r : rows)
        text << r.row << '\t' << r.name << '\t' << r.lineHeader << '\t' << r.figures[0] << '\t'
             << r.figures[3] << '\t' << r.figures[4] << '\t' << r.figures[7] << '\n';
    text << rows.size() << (rows.size() == 1 ? " row" : " rows") << " in " << o.file
         << " (--csv for the whole table)\n";
    tool.emit(report::results(o.file, rows), text.str());
}

}  // namespace

void addResultsCommands(CLI::App &app, Tool &tool) {
    auto o = std::make_shared<ResultsOptions>();
    auto *c = app.add_subcommand(
        "results", "Export a results file as a tidy table: one header row, full precision, a row index");
    c->add_option("file", o->file, "Results file")->required()->check(CLI::ExistingFile);
    c->add_option("--name", o->name, "Only the rows of this name");
    c->add_flag("--csv", o->csv, "Write the table as CSV (numpy: genfromtxt(delimiter=',', names=True))");
    c->callback([&tool, o] {
        if (o->csv && tool.json()) throw std::invalid_argument("--csv and --json: choose one");
        runResults(tool, *o);
    });
}

}  // namespace omra::tool

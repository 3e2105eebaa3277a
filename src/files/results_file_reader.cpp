// The results file read back (omra/files.hpp): the heading omraStoreResultsToFile
// writes, the line headers and the rows.
#include <cstring>
#include <fstream>

#include "files/regular_file.hpp"
#include "omra/files.hpp"

namespace omra {

namespace {

std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const auto tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

}  // namespace

ResultsFile readResultsFile(const std::string &path) {
    files::refuseIrregular(path, "results file");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int e = errno ? errno : OMRA_ERR_FAILED;
        throw FileError(e, path, 0,
                        "results file " + path + ": " + (e != OMRA_ERR_FAILED ? std::strerror(e) : "cannot be opened"));
    }
    ResultsFile file;
    std::string line, header;
    std::size_t lineNumber = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++lineNumber;
        if (lineNumber == 1) {
            file.names = splitTabs(line);
            if (file.names.size() != resultsFigureCount + 1 || file.names[0] != "Name")
                throw FileError(OMRA_ERR_SAMPLE_FILE, path, 1,
                                "results file " + path +
                                    " line 1: expected the heading 'Name<TAB>Fin<TAB>Fs...' of a results file");
            continue;
        }
        if (lineNumber == 2) {
            file.units = splitTabs(line);
            continue;
        }
        if (line.empty()) continue;
        auto fields = splitTabs(line);
        if (fields.size() != file.names.size()) {
            header = line;  // a line header before the rows that follow
            continue;
        }
        ResultsRow row;
        row.lineHeader = header;
        row.name = fields[0];
        for (std::size_t i = 0; i < resultsFigureCount; ++i) row.fields[i] = fields[i + 1];
        row.line = lineNumber;
        file.rows.push_back(std::move(row));
    }
    if (lineNumber == 0)
        throw FileError(OMRA_ERR_SAMPLE_FILE, path, 0, "results file " + path + ": expected a heading, found an empty file");
    return file;
}

}  // namespace omra

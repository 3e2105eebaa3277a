// The results as a tidy table (omra/files.hpp): one header row, one row per
// observation, numbers in full precision, and statistics across trials.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

#include "omra/files.hpp"

namespace omra {

namespace {

std::string number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back as v
    return std::string(buf, r.ptr);
}

std::string textField(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void figuresHeader(std::ostream &out) {
    for (auto n : tidyFigureNames()) out << ',' << n;
    out << "\n";
}

}  // namespace

std::array<double, resultsFigureCount> resultsFigures(const FFTResults &r) {
    return {r.Fin, r.Fs, r.Vin, r.ENOB, r.SINAD_C, r.SNR_C, r.SNR_FS, r.SFDR_C,
            r.SFDR_FS, r.THD, r.NF, r.H2, r.H3, r.H4, r.H5, r.H6};
}

const std::array<std::string_view, resultsFigureCount> &tidyFigureNames() {
    static const std::array<std::string_view, resultsFigureCount> names{
        "fin_mhz",  "fs_mhz",   "vin_dbfs",  "enob",   "sinad_dbc", "snr_dbc", "snr_dbfs", "sfdr_dbc",
        "sfdr_dbfs", "thd_dbc", "nf_dbfs", "h2_dbc", "h3_dbc",    "h4_dbc",  "h5_dbc",   "h6_dbc"};
    return names;
}

std::vector<TidyRow> tidyRows(const ResultsFile &file, std::string_view name) {
    std::vector<TidyRow> out;
    for (const ResultsRow &r : file.rows) {
        if (!name.empty() && r.name != name) continue;
        TidyRow t;
        t.row = out.size() + 1;
        t.lineHeader = r.lineHeader;
        t.name = r.name;
        for (std::size_t i = 0; i < resultsFigureCount; ++i) {
            const std::string &f = r.fields[i];
            double v = 0;
            const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
            if (f.empty() || end != f.data() + f.size() || ec != std::errc())
                throw FileError(OMRA_ERR_SAMPLE_FILE, "", r.line,
                                "results line " + std::to_string(r.line) + ": expected a number for " +
                                    std::string(tidyFigureNames()[i]) + ", found '" + f + "'");
            t.figures[i] = v;
        }
        out.push_back(std::move(t));
    }
    return out;
}

void writeTidyCsv(std::ostream &out, std::span<const TidyRow> rows) {
    const bool trials = std::any_of(rows.begin(), rows.end(), [](const TidyRow &r) { return r.trial.has_value(); });
    const bool channels =
        std::any_of(rows.begin(), rows.end(), [](const TidyRow &r) { return r.channel.has_value(); });
    out << "row";
    if (trials) out << ",trial";
    if (channels) out << ",channel";
    out << ",line_header,name";
    figuresHeader(out);
    for (const TidyRow &r : rows) {
        out << r.row;
        if (trials) out << ',' << (r.trial ? std::to_string(*r.trial) : std::string());
        if (channels) out << ',' << (r.channel ? std::to_string(*r.channel) : std::string());
        out << ',' << textField(r.lineHeader) << ',' << textField(r.name);
        for (double v : r.figures) out << ',' << number(v);
        out << "\n";
    }
}

FigureStatistics statisticsOf(std::span<const double> values) {
    FigureStatistics s;
    if (values.empty()) return s;
    s.min = s.max = values[0];
    double sum = 0;
    for (double v : values) {
        sum += v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
    }
    s.mean = sum / double(values.size());
    if (values.size() < 2) {
        s.std = std::numeric_limits<double>::quiet_NaN();
    } else {
        double squares = 0;
        for (double v : values) squares += (v - s.mean) * (v - s.mean);
        s.std = std::sqrt(squares / double(values.size() - 1));
    }
    return s;
}

std::vector<TrialStatistics> trialStatistics(std::span<const TidyRow> rows) {
    std::vector<TrialStatistics> groups;
    std::vector<std::vector<const TidyRow *>> members;
    for (const TidyRow &r : rows) {
        if (r.trial && *r.trial == 0) continue;
        std::size_t g = 0;
        while (g < groups.size() && !(groups[g].name == r.name && groups[g].channel == r.channel)) ++g;
        if (g == groups.size()) {
            groups.push_back({r.name, r.channel, 0, {}});
            members.emplace_back();
        }
        members[g].push_back(&r);
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto &m = members[g];
        groups[g].trials = m.size();
        std::vector<double> values(m.size());
        for (std::size_t i = 0; i < resultsFigureCount; ++i) {
            for (std::size_t k = 0; k < m.size(); ++k) values[k] = m[k]->figures[i];
            groups[g].figures[i] = statisticsOf(values);
        }
    }
    return groups;
}

void writeStatisticsCsv(std::ostream &out, std::span<const TrialStatistics> statistics) {
    out << "name,channel,statistic,trials";
    figuresHeader(out);
    for (const TrialStatistics &g : statistics) {
        const char *names[] = {"mean", "min", "max", "std"};
        for (int k = 0; k < 4; ++k) {
            out << textField(g.name) << ',' << (g.channel ? std::to_string(*g.channel) : std::string()) << ','
                << names[k] << ',' << g.trials;
            for (const FigureStatistics &s : g.figures) {
                const double v = k == 0 ? s.mean : k == 1 ? s.min : k == 2 ? s.max : s.std;
                out << ',' << number(v);
            }
            out << "\n";
        }
    }
}

}  // namespace omra

// A sweep's charts and its one-file HTML report: the charts drawn as inline
// SVG here, so the report needs no plot library and opens offline.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "omra/sweep.hpp"

namespace omra::measurement {

namespace {

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Goes through the input once, character by character, so the ampersand of an inserted entity is
// not escaped again. Apply it once to raw text; a second pass would show the entities literally.
std::string escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Which axes have more than one value: those name a slice.
struct Varying {
    bool variant, rate, fin, level, channel;
};

Varying varying(const SweepPlan &p) {
    return {p.variants.size() > 1, p.ratesHz.size() > 1, p.frequenciesHz.size() > 1, p.levelsDbfs.size() > 1,
            p.channels.size() > 1};
}

// Curves of `figures` against one axis, a curve per slice of the others.
void addCurves(SweepChart &chart, const SweepRun &run, const std::vector<std::string> &figures,
               double (*x)(const SweepResult &), Varying label) {
    // Maps figure and slice to a position in chart.series. Positions stay valid when push_back
    // reallocates the vector, which pointers would not.
    std::map<std::string, std::size_t> index;
    for (const SweepResult &r : run.results) {
        std::string slice;
        // Joins the parts that are switched on, for example "ch0, 40 MHz". If none are on, the
        // slice is empty and the curve is labelled with the figure name alone.
        auto part = [&](bool on, const std::string &t) {
            if (on) slice += (slice.empty() ? "" : ", ") + t;
        };
        part(label.channel, "ch" + std::to_string(r.channel));
        part(label.variant, r.point.variant);
        part(label.rate, fmt("%g MHz", r.point.fsHz / 1e6));
        part(label.fin, fmt("%g MHz", r.point.nominalFinHz / 1e6));
        part(label.level, fmt("%g dBFS", r.point.levelDbfs));
        for (const std::string &f : figures) {
            const std::string key = f + "|" + slice;
            auto it = index.find(key);
            // A curve is created when its first result appears, so curve order follows the
            // results, and with it colours and legend order. The size before push_back is the new
            // curve's position.
            if (it == index.end()) {
                it = index.emplace(key, chart.series.size()).first;
                chart.series.push_back({f + (slice.empty() ? "" : " (" + slice + ")"), {}, {}, {}});
            }
            // Taken only after a possible push_back, which could move the series and leave an
            // earlier reference dangling. The x, y and failed lists grow together and stay the
            // same length.
            SweepSeries &s = chart.series[it->second];
            s.x.push_back(x(r));
            s.y.push_back(r.figure(f).mean);
            // A result whose level did not settle is marked on all its curves, since "level" is no
            // figure name and would match none of them.
            bool failed = false;
            for (const auto &name : r.failed) failed = failed || name == f || name == "level";
            s.failed.push_back(failed);
        }
    }
}

// Plots the frequency actually set, while the curve labels show the nominal one.
double finMhz(const SweepResult &r) { return r.point.finHz / 1e6; }
// Uses the measured input level, not the level asked for, so each point sits where the signal
// really was.
double vinOf(const SweepResult &r) { return r.figure("vin_dbfs").mean; }
double rateMhz(const SweepResult &r) { return r.point.fsHz / 1e6; }

// Indexed modulo its length, so the ninth curve takes the first colour again.
const char *const palette[] = {"#1f60b4", "#d2691e", "#2e8b57", "#8a2be2", "#b8860b", "#008b8b", "#c71585", "#555555"};

// Aims at about five intervals and rounds the step up to 1, 2, 5 or 10 times a power of ten. A
// span of 37 gives raw 7.4 and step 10; a span of 12 gives 2.4 and step 5. The span must be above
// 0 because of the logarithm.
double niceStep(double span) {
    const double raw = span / 5, p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    // Reached only if rounding in the logarithm leaves raw just above 10 * p.
    return 10 * p;
}

}  // namespace

// The plan, not the results, decides which charts exist: one group for each of frequency, level
// and rate that has several values. Varying only variants or channels gives no chart of its own;
// those split the curves of the others.
std::vector<SweepChart> sweepCharts(const SweepRun &run) {
    std::vector<SweepChart> charts;
    const Varying v = varying(run.plan);
    if (v.fin) {
        // The axis drawn along x is switched off in the label; otherwise each of its values would
        // start a separate curve of one point.
        Varying label = v;
        label.fin = false;
        SweepChart c{"figures_vs_fin", "Figures against input frequency", "Fin (MHz)", "dBc", false, {}, {}};
        addCurves(c, run, {"snr_dbc", "sinad_dbc", "sfdr_dbc"}, finMhz, label);
        charts.push_back(c);
        SweepChart h{"harmonics_vs_fin", "Harmonics against input frequency", "Fin (MHz)", "dBc", false, {}, {}};
        addCurves(h, run, {"h2_dbc", "h3_dbc", "h4_dbc", "h5_dbc"}, finMhz, label);
        charts.push_back(h);
    }
    if (v.level) {
        Varying label = v;
        label.level = false;
        SweepChart c{"snr_vs_level", "SNR against input level", "Vin (dBFS)", "SNR (dBc)", false, {}, {}};
        addCurves(c, run, {"snr_dbc"}, vinOf, label);
        // For a fixed noise floor, SNR falls dB for dB with the input level, so SNR minus Vin
        // estimates the SNR at full scale. An SNR of 70 at -1 dBFS gives 71 and one of 50 at -20
        // gives 70, averaging 70.5. The mean covers all results, across slices.
        double sum = 0;
        for (const SweepResult &r : run.results) sum += r.figure("snr_dbc").mean - r.figure("vin_dbfs").mean;
        // With no results the value stays unset, which avoids dividing by zero and leaves the
        // reference line out of the chart.
        if (!run.results.empty()) c.dynamicRangeDb = sum / double(run.results.size());
        charts.push_back(c);
    }
    if (v.rate) {
        Varying label = v;
        label.rate = false;
        SweepChart c{"figures_vs_rate", "Figures against sampling rate", "Fs (MHz)", "dBc", false, {}, {}};
        addCurves(c, run, {"snr_dbc", "sinad_dbc", "sfdr_dbc"}, rateMhz, label);
        charts.push_back(c);
    }
    return charts;
}

namespace {

// Finds the extent of the finite data, widens it to a usable frame, then writes grid, labels,
// reference line and curves in that order. SVG paints later elements over earlier ones, so the
// curves end up on top. The wide right margin holds the legend.
std::string svgOf(const SweepChart &c) {
    const double W = 720, H = 380, left = 60, right = 230, top = 30, bottom = 45;
    // The limits start inverted so that the first finite point sets all four. If there is none, x0
    // stays above x1, which the test after the header uses to return a chart with just a message.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto &s : c.series)
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            if (!std::isfinite(s.y[i]) || !std::isfinite(s.x[i])) continue;
            x0 = std::min(x0, s.x[i]);
            x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]);
            y1 = std::max(y1, s.y[i]);
        }
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    o << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\">" << escaped(c.title) << "</text>\n";
    if (!(x0 <= x1)) return o.str() + "<text x=\"60\" y=\"60\">no finite values</text></svg>\n";
    // A single x value would make px divide by zero, so the axis is widened by 1 on each side.
    if (x0 == x1) x0 -= 1, x1 += 1;
    // Makes room for the reference line y = x + dynamic range at both ends of the x axis. This has
    // to follow the widening of x and come before the y axis is rounded.
    if (c.dynamicRangeDb) y1 = std::max(y1, x1 + *c.dynamicRangeDb), y0 = std::min(y0, x0 + *c.dynamicRangeDb);
    if (y0 == y1) y0 -= 1, y1 += 1;
    // Rounds the y axis outwards to whole steps so that the frame begins and ends on a grid line.
    // Data from 61.3 to 72.8 has a step of 5 and gives an axis from 60 to 75.
    const double ys = niceStep(y1 - y0);
    y0 = std::floor(y0 / ys) * ys;
    y1 = std::ceil(y1 / ys) * ys;
    const double pw = W - left - right, ph = H - top - bottom;
    auto px = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
    // SVG's y grows downwards, so the largest value maps to the top edge.
    auto py = [&](double y) { return top + (y1 - y) / (y1 - y0) * ph; };
    o << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"#333\"/>\n";
    // The half step of slack makes sure the top line is drawn even when repeated addition
    // overshoots y1 slightly.
    for (double y = y0; y <= y1 + ys / 2; y += ys)
        o << "<line x1=\"" << left << "\" x2=\"" << left + pw << "\" y1=\"" << py(y) << "\" y2=\"" << py(y)
          << "\" stroke=\"#ddd\"/><text x=\"" << left - 6 << "\" y=\"" << py(y) + 4 << "\" text-anchor=\"end\">"
          << fmt("%g", y) << "</text>\n";
    const double xs = niceStep(x1 - x0);
    // The x axis is not rounded, so grid lines start at the first multiple inside it: 1.3 to 9.7
    // gives 2, 4, 6, 8. The slack is tiny here because half a step could put a line outside the
    // frame.
    for (double x = std::ceil(x0 / xs) * xs; x <= x1 + xs * 1e-9; x += xs)
        o << "<line x1=\"" << px(x) << "\" x2=\"" << px(x) << "\" y1=\"" << top << "\" y2=\"" << top + ph
          << "\" stroke=\"#ddd\"/><text x=\"" << px(x) << "\" y=\"" << top + ph + 15 << "\" text-anchor=\"middle\">"
          << fmt("%g", x) << "</text>\n";
    o << "<text x=\"" << left + pw / 2 << "\" y=\"" << H - 8 << "\" text-anchor=\"middle\">" << escaped(c.xLabel)
      << "</text>\n<text transform=\"translate(14," << top + ph / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
      << escaped(c.yLabel) << "</text>\n";
    int legend = 0;
    auto legendLine = [&](const std::string &colour, const std::string &text, bool dashed) {
        // Each call takes the next row, 16 units further down, so legend order is call order.
        const double ly = top + 10 + 16 * legend++;
        o << "<line x1=\"" << left + pw + 10 << "\" x2=\"" << left + pw + 30 << "\" y1=\"" << ly << "\" y2=\"" << ly
          << "\" stroke=\"" << colour << "\" stroke-width=\"2\"" << (dashed ? " stroke-dasharray=\"5,3\"" : "")
          << "/><text x=\"" << left + pw + 35 << "\" y=\"" << ly + 4 << "\">" << escaped(text) << "</text>\n";
    };
    if (c.dynamicRangeDb) {
        // Rises 1 dB per dB from the left edge to the right, so two end points are enough.
        o << "<line x1=\"" << px(x0) << "\" y1=\"" << py(x0 + *c.dynamicRangeDb) << "\" x2=\"" << px(x1) << "\" y2=\""
          << py(x1 + *c.dynamicRangeDb) << "\" stroke=\"#888\" stroke-dasharray=\"5,3\"/>\n";
        legendLine("#888", fmt("dynamic range %.1f dB", *c.dynamicRangeDb), true);
    }
    for (std::size_t k = 0; k < c.series.size(); ++k) {
        const auto &s = c.series[k];
        const std::string colour = palette[k % std::size(palette)];
        // Points without a finite y are left out, and the line joins their neighbours straight
        // across the gap.
        std::string points;
        for (std::size_t i = 0; i < s.x.size(); ++i)
            if (std::isfinite(s.y[i])) points += fmt("%.1f", px(s.x[i])) + "," + fmt("%.1f", py(s.y[i])) + " ";
        o << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"" << points << "\"/>\n";
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            if (!std::isfinite(s.y[i])) continue;
            // Failed points get a larger open red ring in place of the filled dot, so they stand
            // out whatever the curve's colour.
            if (s.failed[i])
                o << "<circle class=\"fail\" cx=\"" << px(s.x[i]) << "\" cy=\"" << py(s.y[i])
                  << "\" r=\"5\" fill=\"none\" stroke=\"#d00\" stroke-width=\"2\"/>\n";
            else
                o << "<circle cx=\"" << px(s.x[i]) << "\" cy=\"" << py(s.y[i]) << "\" r=\"2.5\" fill=\"" << colour << "\"/>\n";
        }
        legendLine(colour, s.label, false);
    }
    o << "</svg>\n";
    return o.str();
}

}  // namespace

// Builds the whole page in memory with its styles and charts inline. Results should be judged
// beforehand, since both the verdict and the row colours come from their pass flags.
std::string sweepReportHtml(const SweepRun &run) {
    const SweepPlan &p = run.plan;
    std::ostringstream o;
    const bool pass = run.passed();
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sweep "
      << escaped(p.deviceName) << "</title>\n<style>body{font-family:sans-serif;margin:2em;max-width:1100px}"
         "table{border-collapse:collapse;font-size:12px}td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}"
         "th{background:#eee}tr.fail td{background:#fdd}.verdict{font-size:20px;padding:6px 12px;display:inline-block}"
         ".pass{background:#cfc}.failed{background:#fcc}.stopped{background:#ffc}</style></head><body>\n";
    o << "<h1>Sweep: " << escaped(p.deviceName) << "</h1>\n";
    // Counts results, not points. Each result belongs to one channel, so a point measured on two
    // channels can fail on one and pass on the other.
    std::size_t failing = 0;
    for (const auto &r : run.results) failing += !r.pass;
    o << "<p class=\"verdict " << (pass ? "pass" : "failed") << "\">" << (pass ? "PASS" : "FAIL") << ": " << run.results.size()
      << " rows, " << failing << " failing</p>\n";
    // Shown in addition to the verdict, which covers only the results the run holds.
    if (run.stopped())
        o << "<p class=\"verdict stopped\">stopped after " << run.pointsDone << " of " << run.points.size()
          << " points</p>\n";
    o << "<h2>Bench</h2>\n<table>\n<tr><th>capture board</th><td>" << escaped(run.benchIdentity)
      << "</td></tr>\n<tr><th>generator</th><td>" << escaped(run.generatorIdentity) << " at " << escaped(p.generator)
      << "</td></tr>\n<tr><th>versions</th><td>" << escaped(run.libraryVersion) << "</td></tr>\n</table>\n";
    // Values are divided by scale for display: 10000000 with scale 1e6 and unit MHz reads "10
    // MHz".
    auto list = [](const std::vector<double> &v, double scale, const char *unit) {
        std::string s;
        for (double x : v) s += (s.empty() ? "" : ", ") + fmt("%g", x / scale);
        return s + " " + unit;
    };
    std::string variants;
    for (const auto &v : p.variants) variants += (variants.empty() ? "" : ", ") + v.name + (v.registerFile.empty() ? "" : " (" + v.registerFile + ")");
    o << "<h2>Plan</h2>\n<table>\n";
    // Escapes both cells itself, so callers pass raw text; text escaped earlier would come out
    // doubly escaped.
    auto row = [&](const std::string &k, const std::string &v) {
        o << "<tr><th>" << escaped(k) << "</th><td>" << escaped(v) << "</td></tr>\n";
    };
    row("plan file", p.path);
    row("instrument file", p.instrumentFile);
    row("frequencies", list(p.frequenciesHz, 1e6, "MHz"));
    row("levels", list(p.levelsDbfs, 1, "dBFS"));
    // With no rates list, the single fs is shown as a list of one; otherwise the clock table's
    // path is added to the rates.
    row("rates", p.ratesHz.empty() ? list({p.fsHz.value_or(0)}, 1e6, "MHz") : list(p.ratesHz, 1e6, "MHz") + " from " + p.clockTable);
    row("variants", variants);
    row("trials, samples", std::to_string(p.trials) + " x " + std::to_string(p.samples));
    row("window", std::string(analysis::windowName(p.window)) + (p.window == analysis::Window::None ? " (coherent)" : ""));
    row("level loop", fmt("within %g dB", p.levelToleranceDb) + " in at most " + std::to_string(p.levelSteps) + " settings");
    o << "</table>\n";
    if (!run.limits.empty()) {
        o << "<h2>Limits</h2>\n<ul>\n";
        for (const auto &l : run.limits) o << "<li><code>" << escaped(l.text) << "</code></li>\n";
        o << "</ul>\n";
    }
    o << "<h2>Curves</h2>\n";
    // The SVG is markup and goes in unescaped; svgOf has already escaped the titles and labels in
    // it.
    for (const SweepChart &c : sweepCharts(run)) o << "<figure>" << svgOf(c) << "</figure>\n";
    o << "<h2>Points</h2>\n<table>\n<tr><th>point</th><th>variant</th><th>Fs MHz</th><th>Fin MHz</th><th>level dBFS</th>"
         "<th>ch</th><th>generator dBm</th><th>Vin dBFS</th><th>SNR dBc</th><th>SINAD dBc</th><th>SFDR dBc</th>"
         "<th>THD dBc</th><th>ENOB</th><th>verdict</th></tr>\n";
    for (const SweepResult &r : run.results) {
        // With several trials the spread is added, as in 71.23 ± 0.05. The text contains an HTML
        // entity, so it must be written without escaping.
        auto cell = [&](const char *f) {
            const FigureStats &s = r.figure(f);
            return fmt("%.2f", s.mean) + (r.trials > 1 ? fmt(" &plusmn; %.2f", s.std) : "");
        };
        // Each name brings its own leading space, so the verdict reads "fail: level snr_dbc".
        std::string failed;
        for (const auto &f : r.failed) failed += " " + f;
        // Fin is the frequency set and gets six significant digits, so a small coherent shift from
        // the plan's value can be seen.
        o << "<tr" << (r.pass ? "" : " class=\"fail\"") << "><td>" << r.point.index << "</td><td>" << escaped(r.point.variant)
          << "</td><td>" << fmt("%g", r.point.fsHz / 1e6) << "</td><td>" << fmt("%.6g", r.point.finHz / 1e6) << "</td><td>"
          << fmt("%g", r.point.levelDbfs) << "</td><td>" << r.channel << "</td><td>" << fmt("%.2f", r.generatorDbm)
          << "</td><td>" << cell("vin_dbfs") << "</td><td>" << cell("snr_dbc") << "</td><td>" << cell("sinad_dbc")
          << "</td><td>" << cell("sfdr_dbc") << "</td><td>" << cell("thd_dbc") << "</td><td>" << cell("enob")
          << "</td><td>" << (r.pass ? "pass" : "fail:" + escaped(failed)) << "</td></tr>\n";
    }
    o << "</table>\n</body></html>\n";
    return o.str();
}

// An existing file is replaced.
void writeSweepReport(const std::string &path, const SweepRun &run) {
    std::ofstream out(path, std::ios::trunc);
    out << sweepReportHtml(run);
    // One test covers opening, writing and flushing, because a stream that failed earlier stays
    // failed and ignores later output.
    if (!out.flush()) {
        // Streams need not set errno, so EIO stands in when it is 0 and the error still carries a
        // nonzero code.
        const int e = errno ? errno : EIO;
        throw MeasurementError(e, "writeSweepReport", "cannot write " + path + ": " + std::strerror(e));
    }
}

}  // namespace omra::measurement

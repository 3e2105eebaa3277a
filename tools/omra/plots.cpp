// Plots with PLplot's C interface and its cairo devices (pngcairo, svgcairo).
#include "plots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tool.hpp"

#ifdef OMRA_TOOL_PLOTS
#include <plplot.h>
#endif

namespace omra::tool {

#ifndef OMRA_TOOL_PLOTS

bool plotsAvailable() { return false; }

namespace {
// Shared by the four stubs below, so that a build without PLplot still links and a plot request
// ends in a ToolError rather than doing nothing.
[[noreturn]] void unavailable() {
    throw ToolError(1, "plot", "plots are a feature of the Linux tool; this tool was built without them");
}
}  // namespace

void drawSpectrum(const std::string &, const SpectrumPlot &) { unavailable(); }
void drawTime(const std::string &, const TimePlot &) { unavailable(); }
void drawLinearity(const std::string &, const LinearityPlot &) { unavailable(); }
void drawCurves(const std::string &, const CurvePlot &) { unavailable(); }

#else

bool plotsAvailable() { return true; }

namespace {

// Indices into PLplot's colour map 0, given their RGB values in PlotFile's constructor. The enum
// is unscoped so that its names pass directly as PLINT arguments.
enum Colour : PLINT { background = 0, ink = 1, trace = 2, mark = 3, grid = 4, second = 5 };

// One plot file: a fresh PLplot stream on the device the extension names,
// ended (and the file written) when it goes out of scope.
class PlotFile {
public:
    // Both throws come before the stream is made, so a rejected path leaves no PLplot stream open.
    // The extension is compared in lower case: "run.PNG" selects pngcairo, while a name without a
    // dot is refused.
    PlotFile(const std::string &path, int width, int height) {
        const auto dot = path.rfind('.');
        std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const char *device = ext == "png" ? "pngcairo" : ext == "svg" ? "svgcairo" : nullptr;
        if (!device) throw std::invalid_argument("plot file " + path + ": name it .png or .svg");
        // PLplot ends the process when it cannot open its file, so find out first.
        if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
            // Opening with "wb" has created the file, or emptied an existing one; it is closed
            // again because PLplot opens the path itself.
            std::fclose(f);
        } else {
            throw ToolError(errno ? errno : 1, "plot", "cannot create " + path);
        }
        // The new stream becomes the current one, and the PLplot calls that follow act on it.
        // Device, file name and page size have to be set before plinit, which reads them.
        PLINT stream = 0;
        plmkstrm(&stream);
        plsdev(device);
        plsfnam(path.c_str());
        plspage(0, 0, width, height, 0, 0);
        plscol0(background, 255, 255, 255);
        plscol0(ink, 30, 30, 30);
        plscol0(trace, 31, 96, 180);
        plscol0(mark, 200, 40, 40);
        plscol0(grid, 215, 215, 215);
        plscol0(second, 30, 140, 70);
        plinit();
        // Moves on to the first page, which must happen before any viewport is set.
        pladv(0);
    }
    // Ends the current stream only, which flushes and closes its file. The draw functions
    // therefore declare their PlotFile first, so it outlives all their drawing.
    ~PlotFile() { plend1(); }
    PlotFile(const PlotFile &) = delete;
    PlotFile &operator=(const PlotFile &) = delete;
};

// Frame, grid and labels of one panel.
void frame(PLFLT x0, PLFLT x1, PLFLT y0, PLFLT y1, const std::string &xLabel,
           const std::string &yLabel, const std::string &title) {
    // The caller must have set the viewport with plvpor already. The window set here stays in
    // force afterwards, so curves drawn next use the same data coordinates.
    plwind(x0, x1, y0, y1);
    // The pale grid goes down first so that the dark box, ticks and numbers lie on top of it. A
    // tick interval of 0 lets PLplot choose the spacing.
    plcol0(grid);
    plwidth(0.5);
    plbox("g", 0, 0, "g", 0, 0);
    plcol0(ink);
    plwidth(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab(xLabel.c_str(), yLabel.c_str(), title.c_str());
}

// Legend lines in the panel at the right of the plot.
void legend(const std::vector<std::string> &lines, PLFLT top = 0.9) {
    // Replaces the current viewport and window, so it has to come after everything drawn in data
    // coordinates.
    if (lines.empty()) return;
    // The box fits its lines: 0.042 of the page height each.
    const PLFLT bottom = std::max<PLFLT>(0.13, top - 0.042 * PLFLT(lines.size() + 1));
    // Three lines with top 0.9 give a bottom of 0.9 - 0.042 * 4 = 0.732. From 18 lines on the
    // bottom stays at 0.13 and the lines move closer together instead.
    plvpor(0.79, 0.985, bottom, top);
    // One world unit per line: with three lines the texts sit at heights 2.85, 1.85 and 0.85.
    plwind(0, 1, 0, PLFLT(lines.size() + 1));
    plcol0(ink);
    plbox("bc", 0, 0, "bc", 0, 0);
    plschr(0, 0.7);
    for (std::size_t i = 0; i < lines.size(); ++i)
        plptex(0.05, PLFLT(lines.size()) - PLFLT(i) - 0.15, 1, 0, 0, lines[i].c_str());
    plschr(0, 1.0);
}

struct Unit {
    double scale;
    const char *name;
};
// Switches unit at 2 rather than 1 of the larger one, so an axis ending at 1.5 MHz is labelled up
// to 1500 kHz and keeps readable numbers.
Unit frequencyUnit(double top) {
    if (top >= 2e6) return {1e-6, "MHz"};
    if (top >= 2e3) return {1e-3, "kHz"};
    return {1, "Hz"};
}
Unit timeUnit(double top) {
    if (top < 2e-6) return {1e9, "ns"};
    // "#g" makes PLplot draw the next letter as Greek, so this reads as a mu followed by s. The
    // unit name must therefore not go through plain().
    if (top < 2e-3) return {1e6, "#gms"};
    if (top < 2) return {1e3, "ms"};
    return {1, "s"};
}

// PLplot takes '#' as its escape character.
std::string plain(const std::string &s) {
    // Doubling the character makes PLplot print it literally: "ch#1" becomes "ch##1".
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out.push_back(c);
        if (c == '#') out.push_back('#');
    }
    return out;
}

}  // namespace

void drawSpectrum(const std::string &path, const SpectrumPlot &p) {
    PlotFile file(path, 1200, 700);
    // Takes the last bin as the top of the axis, so the frequencies must be ascending; dbfs needs
    // a value for each of them.
    const double top = p.frequencyHz.empty() ? 1 : p.frequencyHz.back();
    const Unit u = frequencyUnit(top);
    std::vector<PLFLT> x(p.frequencyHz.size()), y(p.dbfs.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = p.frequencyHz[i] * u.scale;
        // A bin without power is minus infinity in dB, which can't be drawn; such values and
        // anything lower than -250 are put at -250.
        y[i] = std::isfinite(p.dbfs[i]) ? std::max(p.dbfs[i], -250.0) : -250.0;
    }
    // The floor follows the noise, not the odd empty bin: 40 dB below the median.
    std::vector<PLFLT> sorted = y;
    double median = -100;
    if (!sorted.empty()) {
        // nth_element reorders its input, which is why it works on a copy; y must stay in bin
        // order for the line.
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        median = sorted[sorted.size() / 2];
    }
    // Rounded down to a multiple of 10: a median of -103 gives -143 and so a floor of -150. The
    // clamp keeps the axis between -250 and -40 at its lower end, always below the fixed top of
    // 10.
    const double yMin = std::clamp(std::floor((median - 40) / 10) * 10, -250.0, -40.0);
    plvpor(0.09, 0.77, 0.13, 0.9);
    frame(0, top * u.scale, yMin, 10, std::string("Frequency (") + u.name + ")", "dBFS",
          plain(p.title));
    plcol0(trace);
    plline(PLINT(x.size()), x.data(), y.data());
    plcol0(mark);
    plschr(0, 0.8);
    // Each label goes above its marker, moved up past every label it would
    // touch; one that would leave the frame goes below its marker instead.
    // Near an edge a label ends (or starts) at its marker, inside the frame.
    struct Placed {
        PLFLT centre, width, y;
    };
    std::vector<Placed> labels;
    const double span = top * u.scale, height = 10 - yMin;
    // Two labels touch when their estimated widths overlap and they are less than 4% of the height
    // apart. The steps of 4.5% used below are a little larger, so one step is enough to clear a
    // given label.
    const auto touches = [&](PLFLT centre, PLFLT width, PLFLT y) {
        for (const Placed &l : labels)
            if (std::abs(l.centre - centre) < (l.width + width) / 2 && std::abs(l.y - y) < height * 0.04) return true;
        return false;
    };
    for (const PlotMarker &m : p.markers) {
        // A tone outside the vertical range is marked at the edge of the frame instead of being
        // lost.
        PLFLT mx = m.x * u.scale, my = std::clamp(m.y, yMin, 10.0);
        plpoin(1, &mx, &my, 4);
        // An estimate in axis units, 1.1% of the span per character plus one spare: "H2" counts as
        // 3.3% of the axis.
        const PLFLT width = span * 0.011 * PLFLT(m.label.size() + 1);
        // 1 ends the text at the marker, 0 starts it there and 0.5 centres it. The collision test
        // needs the text's real middle, so for a label ending at its marker centre is half a width
        // to the left.
        const PLFLT just = mx > span - width ? 1.0 : mx < width ? 0.0 : 0.5;
        const PLFLT centre = mx + (0.5 - just) * width;
        PLFLT ly = std::min(my + height * 0.03, 10.0 - height * 0.03);
        while (touches(centre, width, ly) && ly < 10.0 - height * 0.03) ly += height * 0.045;
        // No free place was left above, so the search restarts below the marker and goes down
        // until the label is clear or reaches the floor.
        if (ly >= 10.0 - height * 0.03 && touches(centre, width, ly)) {
            ly = my - height * 0.06;
            while (touches(centre, width, ly) && ly > yMin) ly -= height * 0.045;
        }
        // Markers listed earlier get their places first; later labels have to give way to them.
        labels.push_back({centre, width, ly});
        plptex(mx, ly, 1, 0, just, plain(m.label).c_str());
    }
    plschr(0, 1.0);
    std::vector<std::string> lines;
    for (const auto &l : p.legend) lines.push_back(plain(l));
    legend(lines);
}

void drawTime(const std::string &path, const TimePlot &p) {
    PlotFile file(path, 1200, 600);
    // n samples span n - 1 intervals: 1000 samples at 1 MHz cover 999 us. Counting at least two
    // keeps the axis from having zero width for an empty or single-sample capture.
    const double span = double(std::max<std::size_t>(p.codes.size(), 2) - 1) / p.sampleRateHz;
    const Unit u = timeUnit(span);
    std::vector<PLFLT> x(p.codes.size()), y(p.codes.begin(), p.codes.end());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = double(i) / p.sampleRateHz * u.scale;
    double lo = 0, hi = 1;
    if (!y.empty()) {
        lo = *std::min_element(y.begin(), y.end());
        hi = *std::max_element(y.begin(), y.end());
    }
    // At least one code of margin, so a constant capture at code 5 is drawn on an axis from 4 to 6
    // instead of one without height.
    const double pad = std::max(1.0, (hi - lo) * 0.05);
    plvpor(0.1, 0.97, 0.14, 0.9);
    frame(0, span * u.scale, lo - pad, hi + pad, std::string("Time (") + u.name + ")", "Code",
          plain(p.title));
    plcol0(trace);
    plline(PLINT(x.size()), x.data(), y.data());
    // Single samples are marked only while there are few enough to tell apart.
    if (x.size() <= 400) plpoin(PLINT(x.size()), x.data(), y.data(), 17);
}

void drawLinearity(const std::string &path, const LinearityPlot &p) {
    PlotFile file(path, 1200, 800);
    const std::size_t n = std::max(p.dnl.size(), p.inl.size());
    // Both panels share this x range, taken from the longer list and at least 1 wide, so their
    // codes line up vertically.
    const double last = double(std::max<std::size_t>(n, 2) - 1);
    auto panel = [&](const std::vector<double> &v, PLFLT y0, PLFLT y1, const char *name,
                     const std::string &title) {
        std::vector<PLFLT> x(v.size()), y(v.begin(), v.end());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = PLFLT(i);
        double lim = 0.5;
        for (double e : v) lim = std::max(lim, std::abs(e));
        // Adds 15% of headroom and rounds up to a quarter LSB: a largest error of 1.0 gives limits
        // of 1.25, and the minimum of 0.5 gives 0.75.
        lim = std::ceil(lim * 1.15 * 4) / 4;
        plvpor(0.1, 0.77, y0, y1);
        frame(0, last, -lim, lim, "Code", std::string(name) + " (LSB)", title);
        plcol0(trace);
        plline(PLINT(x.size()), x.data(), y.data());
        return lim;
    };
    panel(p.dnl, 0.58, 0.92, "DNL", plain(p.title));
    // Has to run between the two panel calls, while the DNL panel's window is still current. The
    // marks sit at -1 LSB, the DNL of a code that never occurs.
    plcol0(mark);
    for (unsigned c : p.missingCodes) {
        PLFLT mx = c, my = -1;
        plpoin(1, &mx, &my, 4);
    }
    panel(p.inl, 0.12, 0.45, "INL", "");
    std::vector<std::string> lines;
    for (const auto &l : p.legend) lines.push_back(plain(l));
    legend(lines, 0.92);
}

void drawCurves(const std::string &path, const CurvePlot &p) {
    PlotFile file(path, 1200, 700);
    // Starting from reversed infinities lets the first finite point set all four limits. Points
    // whose y isn't finite don't widen either axis.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto &c : p.curves)
        for (std::size_t i = 0; i < c.x.size(); ++i)
            if (std::isfinite(c.y[i])) {
                x0 = std::min(x0, c.x[i]), x1 = std::max(x1, c.x[i]);
                y0 = std::min(y0, c.y[i]), y1 = std::max(y1, c.y[i]);
            }
    // Still reversed means that no curve had a finite point, so a unit frame is drawn rather than
    // passing infinities to PLplot.
    if (!(x0 <= x1)) x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    if (x0 == x1) x0 -= 1, x1 += 1;
    // The line rises with x, so its ends at x0 and x1 are its lowest and highest points; including
    // them keeps all of it in the frame.
    if (p.hasLine) y0 = std::min(y0, x0 + p.lineOffset), y1 = std::max(y1, x1 + p.lineOffset);
    const double pad = std::max(1.0, (y1 - y0) * 0.08);
    plvpor(0.09, 0.77, 0.13, 0.9);
    frame(x0, x1, y0 - pad, y1 + pad, plain(p.xLabel), plain(p.yLabel), plain(p.title));
    std::vector<std::string> lines;
    const PLINT colours[] = {trace, second, ink};
    for (std::size_t k = 0; k < p.curves.size(); ++k) {
        const auto &c = p.curves[k];
        std::vector<PLFLT> x, y, fx, fy;
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            // A point without a finite y is left out, and the line joins its neighbours directly.
            // The y and failed lists must be as long as x.
            if (!std::isfinite(c.y[i])) continue;
            x.push_back(c.x[i]), y.push_back(c.y[i]);
            if (c.failed[i]) fx.push_back(c.x[i]), fy.push_back(c.y[i]);
        }
        // Colour and symbol repeat every three curves while the line style changes with each group
        // of three: curve 4 gets the second colour and line style 2.
        plcol0(colours[k % 3]);
        pllsty(PLINT(k / 3 % 8 + 1));
        plline(PLINT(x.size()), x.data(), y.data());
        // Back to solid before the symbols, which would otherwise be drawn in the curve's dash
        // pattern.
        pllsty(1);
        plpoin(PLINT(x.size()), x.data(), y.data(), PLINT(k % 3 == 0 ? 17 : k % 3 == 1 ? 2 : 5));
        // Failing points were already drawn with the others; this adds a larger mark over each in
        // the warning colour, then restores the character size.
        plcol0(mark);
        plschr(0, 1.6);
        plpoin(PLINT(fx.size()), fx.data(), fy.data(), 4);
        plschr(0, 1.0);
        lines.push_back(plain(c.label));
    }
    if (p.hasLine) {
        PLFLT lx[2] = {x0, x1}, ly[2] = {x0 + p.lineOffset, x1 + p.lineOffset};
        plcol0(ink);
        pllsty(2);
        plline(2, lx, ly);
        pllsty(1);
        lines.push_back(plain(p.lineLabel));
    }
    legend(lines);
}

#endif

}  // namespace omra::tool

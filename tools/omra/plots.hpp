// Plots of a measurement, drawn with PLplot into PNG or SVG files (chosen by
// the file name's extension). Where the tool is built without PLplot (the
// Windows tool), every function throws ToolError saying plots are a feature
// of the Linux tool.
#pragma once

#include <string>
#include <vector>

namespace omra::tool {

// True where this build of the tool can draw plots.
bool plotsAvailable();

struct PlotMarker {
    double x = 0;
    double y = 0;
    std::string label;  // "F", "H2", ..., "spur"
};

// A spectrum: one point per bin, in dBFS, with its tones marked and the
// metrics as lines of the legend.
struct SpectrumPlot {
    std::string title;
    std::vector<double> frequencyHz;
    std::vector<double> dbfs;
    std::vector<PlotMarker> markers;
    std::vector<std::string> legend;
};

// The first samples of a capture, in codes against time.
struct TimePlot {
    std::string title;
    double sampleRateHz = 1;
    std::vector<double> codes;
};

// DNL and INL against code, one above the other, with missing codes marked.
struct LinearityPlot {
    std::string title;
    std::vector<double> dnl;
    std::vector<double> inl;
    std::vector<unsigned> missingCodes;
    std::vector<std::string> legend;
};

// A figure across runs or parts: one series per part (or channel), each
// point a run's value, joined in order.
struct TrendPlot {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    struct Series {
        std::string label;
        std::vector<double> x;
        std::vector<double> y;
    };
    std::vector<Series> series;
};

void drawSpectrum(const std::string &path, const SpectrumPlot &plot);
void drawTime(const std::string &path, const TimePlot &plot);
void drawLinearity(const std::string &path, const LinearityPlot &plot);
void drawTrend(const std::string &path, const TrendPlot &plot);

}  // namespace omra::tool

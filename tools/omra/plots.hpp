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

// Curves of figures against an axis (a sweep's), failing points ringed,
// with an optional dashed line y = x + lineOffset.
struct CurvePlot {
    std::string title, xLabel, yLabel;
    struct Curve {
        std::string label;
        std::vector<double> x, y;
        std::vector<bool> failed;
    };
    std::vector<Curve> curves;
    bool hasLine = false;
    double lineOffset = 0;
    std::string lineLabel;
};

void drawSpectrum(const std::string &path, const SpectrumPlot &plot);
void drawTime(const std::string &path, const TimePlot &plot);
void drawLinearity(const std::string &path, const LinearityPlot &plot);
void drawCurves(const std::string &path, const CurvePlot &plot);

}  // namespace omra::tool

// omra analyze, omra linearity, omra coherent, omra test: the measurement of
// a converter, from sample files or from a test-settings file, through the
// measurement library (omra/measurement.hpp).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "omra/analysis.hpp"
#include "omra/files.hpp"
#include "omra/measurement.hpp"
#include "plots.hpp"
#include "run_records.hpp"
#include "sim_options.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

namespace {

namespace an = omra::analysis;
namespace ms = omra::measurement;

// These overloads turn the libraries' exceptions into the tool's own error, keeping status and
// message. A measurement error brings the step it failed in; the two below get a fixed one.
ToolError toolError(const ms::MeasurementError &e) { return ToolError(e.status(), e.step(), e.what()); }
ToolError toolError(const an::AnalysisError &e) { return ToolError(e.status(), "analysis", e.what()); }
ToolError toolError(const FileError &e) { return ToolError(e.status(), "readSampleFile", e.what()); }

// Reads a sample file in any of its forms; what was skipped goes to standard
// error, so it never mixes with the figures or --json.
SampleFileContents readCodes(const std::string &path, const std::string &column) {
    SampleFileContents c;
    try {
        c = readSamples(path, column);
    } catch (const FileError &e) {
        throw toolError(e);
    }
    // The notice is put together from optional parts: a header and two comment lines give "skipped
    // a header line and 2 comment lines". A file with neither prints nothing.
    if (c.headerLines || c.commentLines) {
        std::cerr << "omra: " << path << ": skipped";
        if (c.headerLines) std::cerr << " a header line";
        if (c.headerLines && c.commentLines) std::cerr << " and";
        if (c.commentLines) std::cerr << " " << c.commentLines << (c.commentLines == 1 ? " comment line" : " comment lines");
        std::cerr << "\n";
    }
    return c;
}

constexpr const char *sampleFileHelp =
    "one code per line (a header line and # comments are skipped), a CSV table (see --column) "
    "or a .npy array; codes as integers or whole floats";
constexpr const char *columnHelp =
    "The column of a CSV table or 2-D .npy array to read: its index from 0, or its header name";

// Infinite and not-a-number figures print as "-" instead of "inf" or "nan". With the default two
// decimals, 11.456 becomes "11.46".
std::string fixed(double v, int decimals = 2) {
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Frequencies in the unit that reads best; a plot's legend takes three
// decimals, narrow enough for its panel.
std::string hertz(double hz, int decimals = 6) {
    char buf[64];
    // The magnitude picks the unit, so a negative value scales like its positive counterpart:
    // 1500000 gives "1.500000 MHz", and 12345.678 with three decimals gives "12.346 kHz".
    if (std::abs(hz) >= 1e6) std::snprintf(buf, sizeof buf, "%.*f MHz", decimals, hz * 1e-6);
    else if (std::abs(hz) >= 1e3) std::snprintf(buf, sizeof buf, "%.*f kHz", decimals, hz * 1e-3);
    else std::snprintf(buf, sizeof buf, "%.*f Hz", decimals, hz);
    return buf;
}

// The parser puts no check on --window, so an unknown name is refused here, when the command runs,
// with a message that names the option.
an::Window parseWindowOption(const std::string &name) {
    if (auto w = an::parseWindow(name)) return *w;
    throw std::invalid_argument("--window " + unknownWindowText(name));
}

an::Encoding parseEncodingOption(const std::string &name) {
    if (auto e = parseEncoding(name)) return *e;
    throw std::invalid_argument("--encoding " + unknownEncodingText(name));
}

// The worst spur's frequency before folding: a harmonic's own, any other
// spur's where it lies.
struct SpurPlace {
    double frequencyHz = 0;
    std::string what;  // "H2" or "spur"
};

SpurPlace spurPlace(const an::SpectrumResult &r) {
    // Order 0 marks a spur that is no harmonic, and a harmonic missing from the results also falls
    // through to the plain label. With Fs at 100 MHz and a 40 MHz input, H3 is seen at 20 MHz but
    // this returns its own 120 MHz.
    if (const an::Harmonic *h = r.worstSpur.harmonicOrder ? r.harmonic(r.worstSpur.harmonicOrder) : nullptr)
        return {h->frequencyHz, "H" + std::to_string(h->order)};
    return {r.worstSpur.frequencyHz, "spur"};
}

// What a warning asks of the user, beyond its meaning.
std::string warningAdvice(const an::SpectrumResult &r, an::Warning w) {
    // Only these two warnings have a remedy on the command line. A suggested window takes
    // precedence; without one the advice is to change the input frequency.
    if (w != an::Warning::WindowLeakage && w != an::Warning::NonCoherent) return "";
    if (r.suggestedWindow) return " (use --window " + std::string(an::windowName(*r.suggestedWindow)) + ")";
    return " (make the capture coherent: omra coherent)";
}

std::string metricsText(const an::SpectrumResult &r) {
    std::ostringstream t;
    t << "samples   " << r.samples;
    if (r.captures > 1) t << " x " << r.captures << " captures averaged";
    t << "\nFs        " << hertz(r.fsHz) << "\nFin       " << hertz(r.finHz)
      << (r.coherent ? " (coherent)" : "") << "\nwindow    " << an::windowName(r.window)
      << "\nVin       " << fixed(r.vinDbfs) << " dBFS"
      << "\nENOB      " << fixed(r.enob) << " bits (" << fixed(r.enobFs) << " referred to full scale)"
      << "\nSINAD     " << fixed(r.sinadDbc) << " dBc"
      << "\nSNR       " << fixed(r.snrDbc) << " dBc, " << fixed(r.snrDbfs) << " dBFS"
      << "\nSFDR      " << fixed(r.sfdrDbc) << " dBc, " << fixed(r.sfdrDbfs) << " dBFS"
      << "\nTHD       " << fixed(r.thdDbc) << " dBc"
      << "\nNF        " << fixed(r.nfDbfs) << " dBFS\n";
    const SpurPlace spur = spurPlace(r);
    t << "spur      " << fixed(r.worstSpur.dbc) << " dBc, " << fixed(r.worstSpur.dbfs) << " dBFS at "
      << hertz(r.worstSpur.frequencyHz) << " (" << spur.what;
    // A plain spur gets its own frequency back from spurPlace, so the exact comparison finds them
    // equal and prints nothing. Only a harmonic that was folded shows where it came from.
    if (spur.frequencyHz != r.worstSpur.frequencyHz) t << ", from " << hertz(spur.frequencyHz);
    t << ")\nspans     " << r.leakageBins << (r.leakageBins == 1 ? " bin" : " bins")
      << " either side of each tone; DC bins 0.." << r.dcBins << "\n";
    std::string left;
    for (const auto &h : r.harmonics) {
        // The padding keeps the label ten characters wide, like those above: "H2" takes eight
        // spaces and "H10" takes seven.
        t << "H" << h.order << (h.order < 10 ? "        " : "       ") << fixed(h.dbc) << " dBc at "
          << hertz(h.foldedHz);
        if (h.foldedHz != h.frequencyHz) t << " (from " << hertz(h.frequencyHz) << ")";
        // Being left out of the sums outranks merely overlapping, so a harmonic that is both gets
        // only the first remark.
        if (!h.counted) t << ", on another tone: not counted";
        else if (h.overlaps) t << ", beside another tone";
        t << "\n";
        // Gathers the orders for the sentence after the loop: with 4 and 7 left out it reads "H4,
        // H7".
        if (!h.counted) left += (left.empty() ? "H" : ", H") + std::to_string(h.order);
    }
    if (!left.empty())
        t << "SINAD, THD and SFDR leave out " << left << ": each lies in the span of DC, the fundamental or a lower harmonic\n";
    for (an::Warning w : r.warnings) t << "warning: " << an::warningText(w) << warningAdvice(r, w) << "\n";
    return t.str();
}

// ---- plots ---------------------------------------------------------------------

SpectrumPlot spectrumPlot(const an::SpectrumResult &r, const std::string &title) {
    SpectrumPlot p;
    p.title = title;
    const std::size_t n = r.spectrumDbfs.size();
    // A real capture of N samples has N/2 + 1 bins, so when the sample count is absent it is
    // worked back from the bins: 513 bins give 1024. An empty spectrum gives 2, which avoids both
    // subtracting from zero and dividing by it.
    const double samples = double(r.samples ? r.samples : 2 * (n ? n - 1 : 1));
    for (std::size_t k = 0; k < n; ++k) {
        // Bin k lies at k * Fs / N: with Fs at 102.4 MHz and 1024 samples, bin 100 is 10 MHz.
        p.frequencyHz.push_back(double(k) * r.fsHz / samples);
        p.dbfs.push_back(r.spectrumDbfs[k]);
    }
    // Gives a marker its height. A bin outside the stored spectrum takes the input level instead
    // of reading past the end.
    auto level = [&](std::size_t bin) { return bin < n ? r.spectrumDbfs[bin] : r.vinDbfs; };
    p.markers.push_back({double(r.fundamentalBin) * r.fsHz / samples, level(r.fundamentalBin), "F"});
    // Harmonics above H6 get neither a marker nor a level in the legend, even when --harmonics
    // asked for more. If one of them is the worst spur, the legend's last line still names it.
    for (const auto &h : r.harmonics)
        if (h.order <= 6) p.markers.push_back({h.foldedHz, level(h.bin), "H" + std::to_string(h.order)});
    // A harmonic is not marked a second time as a spur, and a spur in bin 0 is not marked at all.
    // The legend below uses the same condition, so change both together.
    if (r.worstSpur.harmonicOrder == 0 && r.worstSpur.bin > 0)
        p.markers.push_back({r.worstSpur.frequencyHz, level(r.worstSpur.bin), "spur"});
    p.legend = {
        "Fs " + hertz(r.fsHz),
        "Fin " + hertz(r.finHz),
        "N " + std::to_string(r.samples) + (r.captures > 1 ? " x" + std::to_string(r.captures) : ""),
        // The bare name: "window blackman-harris-4" is wider than the panel.
        r.window == an::Window::None ? std::string("no window") : std::string(an::windowName(r.window)),
        "Vin " + fixed(r.vinDbfs) + " dBFS",
        "SNR " + fixed(r.snrDbc) + " dBc",
        "SNR " + fixed(r.snrDbfs) + " dBFS",
        "SINAD " + fixed(r.sinadDbc) + " dBc",
        "SFDR " + fixed(r.sfdrDbc) + " dBc",
        "THD " + fixed(r.thdDbc) + " dBc",
        "ENOB " + fixed(r.enob) + " bits",
        "NF " + fixed(r.nfDbfs) + " dBFS",
    };
    for (const auto &h : r.harmonics)
        if (h.order <= 6)
            p.legend.push_back("H" + std::to_string(h.order) + " " + fixed(h.dbc) + " at " + hertz(h.foldedHz, 3));
    if (r.worstSpur.harmonicOrder == 0 && r.worstSpur.bin > 0)
        p.legend.push_back("spur " + fixed(r.worstSpur.dbc) + " at " + hertz(r.worstSpur.frequencyHz, 3));
    else if (r.worstSpur.harmonicOrder > 0)
        p.legend.push_back("worst spur H" + std::to_string(r.worstSpur.harmonicOrder));
    return p;
}

// The first few periods of the fundamental (at least 32 samples, at most 2000).
TimePlot timePlot(const std::vector<std::uint16_t> &codes, double fsHz, double finHz,
                  const std::string &title) {
    TimePlot p;
    p.title = title;
    p.sampleRateHz = fsHz;
    // Without a positive input frequency there is no period to measure, so 64 samples are assumed,
    // which makes the plot 256 samples long.
    const double perPeriod = finHz > 0 ? fsHz / finHz : 64;
    // Four periods, rounded up: Fs/Fin = 10.5 gives 42 samples. The clamp raises a ratio of 2.1,
    // which gives 9, to 32 and lowers a ratio of 1000, which gives 4000, to 2000.
    std::size_t n = std::size_t(std::ceil(perPeriod * 4));
    n = std::clamp<std::size_t>(n, 32, 2000);
    // Must follow the clamp: a capture shorter than 32 samples would otherwise be read past its
    // end by the assign.
    n = std::min(n, codes.size());
    p.codes.assign(codes.begin(), codes.begin() + std::ptrdiff_t(n));
    return p;
}

// "out.png" -> "out_time.png".
std::string besides(const std::string &path, const std::string &suffix) {
    // Folder and extension are kept, so "plots/out.svg" becomes "plots/out_time.svg" and the
    // second file has the first one's format. A bare name has an empty parent path and stays bare.
    // runTest names its statistics table the same way.
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + suffix + p.extension().string())).string();
}

// Called before any sample file is read, so a bad name costs no analysis. Only all-lower and
// all-upper extensions pass; ".Png" is refused.
void checkPlotName(const std::string &path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext != ".png" && ext != ".svg" && ext != ".PNG" && ext != ".SVG")
        throw std::invalid_argument("--plot " + path + ": name it .png or .svg");
}

// Where plots are not built (the Windows tool), --plot is ignored: the
// figures are printed all the same, then this warning, and the command
// succeeds.
bool drawsPlots(const std::string &plot) { return !plot.empty() && plotsAvailable(); }

void warnPlotsIgnored(const std::string &plot) {
    if (!plot.empty() && !plotsAvailable())
        std::cerr << "omra: warning: plots are not available in this build; --plot " << plot << " was ignored\n";
}

// ---- omra analyze ------------------------------------------------------------------

struct AnalyzeOptions {
    std::vector<std::string> files;
    double fsHz = 0;
    // Left unset when --resolution is absent, which makes runAnalyze derive the width from the
    // codes and say so in its text.
    std::optional<unsigned> resolution;
    std::string encoding = "offset";
    std::optional<double> finHz;
    std::string window = "none";
    unsigned harmonics = 6;
    // Optional so that an explicit 0 differs from not given; in the latter case the analysis picks
    // the span.
    std::optional<unsigned> leakageBins, dcBins;
    bool average = false;
    bool allowOutOfRange = false;
    std::string results, name, header;
    std::string plot;
    std::string column;
};

// Codes above an N-bit converter's range are refused, naming how many and
// where the first lies, unless the caller lets them through.
struct OutOfRange {
    std::size_t count = 0;
    std::string firstAt;  // "FILE line L (CODE)"
};

OutOfRange outOfRange(const std::vector<SampleFileContents> &read, const std::vector<std::string> &files,
                      unsigned bits) {
    OutOfRange o;
    // The highest code of the range: 12 bits give 4095 and 16 bits give 65535. The range check on
    // --resolution keeps the shift valid.
    const unsigned top = (1u << bits) - 1;
    // read and files must run in parallel, because files[c] names the source of read[c]. The
    // counter is raised for each code above the top, but its old value is 0 only once, so just the
    // first place is recorded, in the order the files were given.
    for (std::size_t c = 0; c < read.size(); ++c)
        for (std::size_t i = 0; i < read[c].codes.size(); ++i)
            if (read[c].codes[i] > top && o.count++ == 0) {
                // A text file's line, or a .npy file's element.
                const std::size_t line = read[c].lineOf(i);
                o.firstAt = files[c] + (line ? " line " + std::to_string(line) : " element " + std::to_string(i)) +
                            " (" + std::to_string(read[c].codes[i]) + ")";
            }
    return o;
}

// Kept apart from the counting so that callers can skip the refusal under --allow-out-of-range and
// still report how many codes there were and where the first lies.
void refuseOutOfRange(const OutOfRange &o, unsigned bits) {
    if (o.count == 0) return;
    throw ToolError(OMRA_ERR_ANALYSIS_CODE_RANGE, "analysis",
                    std::to_string(o.count) + (o.count == 1 ? " code lies" : " codes lie") + " above the " +
                        std::to_string(bits) + "-bit range 0.." + std::to_string((1u << bits) - 1) +
                        ", the first at " + o.firstAt +
                        ": give the converter's --resolution, or --allow-out-of-range to go on");
}

// Without --resolution: the fewest bits that hold the largest code.
unsigned resolutionOf(const std::vector<std::vector<std::uint16_t>> &captures) {
    // Starting from 1 gives a capture of zeros, or an empty one, a width of 1 bit instead of 0.
    // Otherwise a largest code of 1000 gives 10 bits, 4095 gives 12 and 4096 gives 13.
    unsigned top = 1;
    for (const auto &c : captures)
        for (std::uint16_t v : c) top = std::max<unsigned>(top, v);
    return unsigned(std::bit_width(top));
}

void runAnalyze(Tool &tool, const AnalyzeOptions &o) {
    if (o.files.size() > 1 && !o.average)
        throw std::invalid_argument("several files are captures of one channel: add --average to "
                                    "average their spectra");
    if (!o.plot.empty()) checkPlotName(o.plot);
    // Both forms are needed: read keeps the line positions for the range message, while captures
    // holds the bare codes in the shape that resolutionOf and the analyzer take.
    std::vector<SampleFileContents> read;
    std::vector<std::vector<std::uint16_t>> captures;
    for (const auto &f : o.files) {
        read.push_back(readCodes(f, o.column));
        captures.push_back(read.back().codes);
    }
    an::SpectrumOptions options;
    options.fsHz = o.fsHz;
    options.finHz = o.finHz;
    // The argument of value_or is evaluated either way, so the codes are scanned even when
    // --resolution is given. A derived width covers the largest code, so the range check below can
    // then find nothing.
    options.resolutionBits = o.resolution.value_or(resolutionOf(captures));
    options.encoding = parseEncodingOption(o.encoding);
    options.window = parseWindowOption(o.window);
    options.harmonics = o.harmonics;
    options.leakageBins = o.leakageBins;
    options.dcBins = o.dcBins;
    const OutOfRange bad = outOfRange(read, o.files, options.resolutionBits);
    if (!o.allowOutOfRange) refuseOutOfRange(bad, options.resolutionBits);

    an::SpectrumResult r;
    try {
        an::Analyzer analyzer;
        // A single capture is analysed from its integer codes. Several go through the overload
        // that averages power spectra, which takes them as floating-point values.
        if (captures.size() == 1) {
            r = analyzer.analyze(std::span<const std::uint16_t>(captures[0]), options);
        } else {
            std::vector<std::vector<double>> codes;
            for (const auto &c : captures) codes.push_back(an::toCodes(c));
            r = analyzer.analyze(std::span<const std::vector<double>>(codes), options);
        }
    } catch (const an::AnalysisError &e) {
        throw toolError(e);
    }
    // The row is appended once the analysis has succeeded and before any plot is drawn, so trouble
    // with a plot does not cost the row.
    if (!o.results.empty()) {
        try {
            ms::appendResultsRow(o.results, o.name, o.header, r.record());
        } catch (const ms::MeasurementError &e) {
            throw toolError(e);
        }
    }
    std::vector<std::string> plots;
    if (drawsPlots(o.plot)) {
        const std::string title = std::filesystem::path(o.files[0]).filename().string();
        drawSpectrum(o.plot, spectrumPlot(r, title));
        const std::string time = besides(o.plot, "_time");
        // An averaged spectrum has no waveform of its own, so the time plot shows the codes of the
        // last file given.
        drawTime(time, timePlot(captures.back(), r.fsHz, r.finHz, title));
        plots = {o.plot, time};
    }

    const report::json json = report::metrics(r);
    std::ostringstream text;
    text << metricsText(r);
    if (!o.resolution) text << "resolution " << options.resolutionBits << " bits (from the largest code; give --resolution)\n";
    // Reached with a nonzero count only under --allow-out-of-range; without it the command has
    // already ended in refuseOutOfRange.
    if (bad.count) text << bad.count << " codes above the range analysed as they are, the first at " << bad.firstAt << "\n";
    if (!o.results.empty()) text << "row " << o.name << " appended to " << o.results << "\n";
    for (const auto &p : plots) text << "plot " << p << "\n";
    tool.emit(json, text.str());
    warnPlotsIgnored(o.plot);
}

// ---- omra linearity ------------------------------------------------------------------

struct LinearityOptions {
    std::string file;
    std::string column;
    // The option is required and checked to be 1 to 16, so this 0 does not reach the shifts in
    // runLinearity.
    unsigned resolution = 0;
    std::string encoding = "offset";
    std::optional<double> fsHz;
    bool allowOutOfRange = false;
    std::string plot;
};

void runLinearity(Tool &tool, const LinearityOptions &o) {
    if (!o.plot.empty()) checkPlotName(o.plot);
    an::LinearityResult r;
    // A vector of one, so that the range check shared with analyze can be used as it is.
    std::vector<SampleFileContents> read{readCodes(o.file, o.column)};
    const OutOfRange bad = outOfRange(read, {o.file}, o.resolution);
    if (!o.allowOutOfRange) refuseOutOfRange(bad, o.resolution);
    // Let through, they count as the top code: the overdrive it holds.
    std::vector<std::uint16_t> &codes = read[0].codes;
    const auto top = std::uint16_t((1u << o.resolution) - 1);
    // Clips in place, since codes refers into read[0]. It has to come after outOfRange, which must
    // see the raw values: at 12 bits a 4100 becomes 4095 and could no longer be counted.
    for (auto &v : codes) v = std::min(v, top);
    try {
        r = an::linearity(std::span<const std::uint16_t>(codes), o.resolution, parseEncodingOption(o.encoding));
    } catch (const an::AnalysisError &e) {
        throw toolError(e);
    }
    report::json json = report::linearity(r);
    // A whole number of cycles over the capture: 101 cycles in 1024 samples at 1.024 MHz give 101
    // kHz. Without --fs the 0 is only a filler, and the JSON gets null instead.
    const double suggestedFin = o.fsHz ? double(r.suggestedCycles) * *o.fsHz / double(r.samples) : 0;
    json["suggested_fin_hz"] = o.fsHz ? report::json(suggestedFin) : report::json();
    json["out_of_range"] = bad.count;
    report::json warnings = report::json::array();
    std::string phaseWarning;
    // A sine whose cycle count shares a factor with the sample count repeats the same points: 64
    // cycles in 1024 samples meet only 16 phases, while 65 cycles meet all 1024. Longer averaging
    // of the same points would not fill the histogram's gaps.
    if (r.phasesTooFew()) {
        std::ostringstream w;
        w << "the samples met only " << r.phases << " phases of the sine, and a histogram of "
          << r.resolutionBits << "-bit codes needs " << r.phasesNeeded
          << ": DNL and INL read the gaps between them, not the codes; ";
        // With fewer samples than phases needed, no input frequency can be enough, so more samples
        // are asked for first. Otherwise a better cycle count alone will do.
        if (r.samples < r.phasesNeeded) w << "take at least " << r.phasesNeeded << " samples, with ";
        else w << "use ";
        w << "Fin = " << r.suggestedCycles << "/" << r.samples << " x Fs";
        if (o.fsHz) w << " (" << hertz(suggestedFin) << ")";
        w << ", a cycle count prime to the samples";
        phaseWarning = w.str();
        warnings.push_back(phaseWarning);
    }
    // Present even when there is no warning, as an empty array, so a reader of the JSON need not
    // test for the key.
    json["warnings"] = std::move(warnings);

    std::ostringstream text;
    text << "samples   " << r.samples << "\ncodes     " << r.firstCode << ".." << r.lastCode << " of "
         << r.resolutionBits << " bits\n"
         << "DNL       " << fixed(r.dnlMin, 3) << " LSB (code " << r.dnlMinCode << ") .. " << fixed(r.dnlMax, 3)
         << " LSB (code " << r.dnlMaxCode << ")\n"
         << "INL       " << fixed(r.inlMin, 3) << " LSB (code " << r.inlMinCode << ") .. " << fixed(r.inlMax, 3)
         << " LSB (code " << r.inlMaxCode << ")\n"
         << "missing   " << r.missingCodes.size() << " codes";
    // The count above is complete but at most 20 codes are listed; a 21st missing code shows as ",
    // ...". The first is led in by a colon and the rest by commas.
    for (std::size_t i = 0; i < std::min<std::size_t>(r.missingCodes.size(), 20); ++i)
        text << (i ? ", " : ": ") << r.missingCodes[i];
    if (r.missingCodes.size() > 20) text << ", ...";
    text << "\nphases    " << r.phases << " of the sine met (" << r.phasesNeeded << " needed)\n";
    if (bad.count) text << bad.count << " codes above the range counted as the top code, the first at " << bad.firstAt << "\n";
    if (!phaseWarning.empty()) text << "warning: " << phaseWarning << "\n";
    if (drawsPlots(o.plot)) {
        LinearityPlot p;
        p.title = std::filesystem::path(o.file).filename().string();
        p.dnl = r.dnl;
        p.inl = r.inl;
        p.missingCodes = r.missingCodes;
        p.legend = {"N " + std::to_string(r.samples), std::to_string(r.resolutionBits) + " bits",
                    "DNL max " + fixed(r.dnlMax, 3), "DNL min " + fixed(r.dnlMin, 3),
                    "INL max " + fixed(r.inlMax, 3), "INL min " + fixed(r.inlMin, 3),
                    "missing " + std::to_string(r.missingCodes.size())};
        drawLinearity(o.plot, p);
        text << "plot " << o.plot << "\n";
    }
    tool.emit(json, text.str());
    warnPlotsIgnored(o.plot);
}

// ---- omra coherent ------------------------------------------------------------------

struct CoherentOptions {
    double fsHz = 0, finHz = 0;
    std::size_t samples = 0;
    unsigned harmonics = 5;
    unsigned spanBins = 1;
};

void runCoherent(Tool &tool, const CoherentOptions &o) {
    an::CoherentFrequency c;
    try {
        c = an::coherentFrequency(o.fsHz, o.finHz, o.samples, o.harmonics, o.spanBins);
    } catch (const an::AnalysisError &e) {
        throw toolError(e);
    }
    report::json json = report::json::object();
    json["ok"] = true;
    json["fs_hz"] = o.fsHz;
    json["requested_fin_hz"] = o.finHz;
    json["samples"] = o.samples;
    json["fin_hz"] = c.finHz;
    json["cycles"] = c.cycles;
    report::json harmonics = report::json::array();
    for (const auto &h : c.harmonics)
        harmonics.push_back({{"order", h.order}, {"bin", h.bin}, {"folded_hz", h.foldedHz}});
    json["harmonics"] = std::move(harmonics);
    char buf[64];
    // Plain hertz to six decimals, because a coherent frequency has to be set closely: hertz()
    // would turn 10009765.625 Hz into 10.009766 MHz.
    std::snprintf(buf, sizeof buf, "%.6f", c.finHz);
    std::ostringstream text;
    // The remainder removes whole multiples of Fs and the minimum folds the upper half down. With
    // 1024 samples, 900 cycles land in bin 124, and 1100 cycles leave 76 and stay there. The
    // option's lower bound of 4 samples keeps the divisor from being 0.
    const std::size_t bin = c.cycles % o.samples, folded = std::min(bin, o.samples - bin);
    text << buf << " Hz: " << c.cycles << " periods in " << o.samples << " samples at " << hertz(o.fsHz)
         << " (bin " << folded << ")\n";
    for (const auto &h : c.harmonics)
        text << "H" << h.order << (h.order < 10 ? "  " : " ") << "bin " << h.bin << " at " << hertz(h.foldedHz) << "\n";
    tool.emit(json, text.str());
}

// ---- omra test ---------------------------------------------------------------------

struct TestCommandOptions {
    std::string settings;
    std::string results;
    std::string csv;
    // A folder and not a file name, so checkPlotName does not apply; runTest builds the PNG names
    // inside it.
    std::string plotDir;
    std::optional<std::string> window;
    unsigned harmonics = 6;
    std::optional<unsigned> leakageBins, dcBins;
    // Held as unsigned and narrowed to a byte in runTest. The range checks on the options, 0..1
    // and 0..2, keep that from losing anything.
    unsigned port = 0, lvdsMode = 0;
    bool reverseBits = false;
    std::optional<unsigned> deviceType;
};

// One tab-separated line, whose fields must stay in the order of the heading that runTest prints.
// Trial 0 marks the averaged row and shows as "avg".
std::string rowLine(const ms::TestRow &row) {
    const auto &r = row.result;
    std::ostringstream t;
    t << row.name << "\t" << (row.trial ? std::to_string(row.trial) : std::string("avg")) << "\t"
      << fixed(r.vinDbfs) << "\t" << fixed(r.enob) << "\t" << fixed(r.sinadDbc) << "\t" << fixed(r.snrDbc)
      << "\t" << fixed(r.snrDbfs) << "\t" << fixed(r.sfdrDbc) << "\t" << fixed(r.thdDbc) << "\t"
      << fixed(r.nfDbfs);
    return t.str();
}

// Ctrl-C during a test stops it after the trial that runs: the rows so far
// are reported and stay in the results file. A second Ctrl-C ends the tool
// at once.
volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set the flag and restore the default action, because a signal handler may
// interrupt any code and must not print or allocate. The stopRequested callback in runTest looks
// at the flag later.
extern "C" void stopAfterThisTrial(int) {
    interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

// Puts the handler in place for the lifetime of the object and gives back the former one on
// leaving, also when the test throws. Copying is ruled out because each copy would restore the
// handler again when destroyed.
class InterruptStopsTest {
public:
    InterruptStopsTest() : previous_(std::signal(SIGINT, stopAfterThisTrial)) { interrupted = 0; }
    ~InterruptStopsTest() { std::signal(SIGINT, previous_); }
    InterruptStopsTest(const InterruptStopsTest &) = delete;
    InterruptStopsTest &operator=(const InterruptStopsTest &) = delete;
    static bool requested() { return interrupted != 0; }

private:
    void (*previous_)(int);
};

// The exit status of a test stopped by Ctrl-C, as a shell gives a command
// that SIGINT ended.
constexpr int kInterruptedExit = 128 + SIGINT;

void runTest(Tool &tool, const TestCommandOptions &o, const SimSignalOptions &simOptions,
             const RecordOptions &recordOptions) {
    ms::TestOptions options;
    // Left unset without --window, so that the plan chooses the window.
    if (o.window) options.window = parseWindowOption(*o.window);
    options.harmonics = o.harmonics;
    options.leakageBins = o.leakageBins;
    options.dcBins = o.dcBins;
    options.port = std::uint8_t(o.port);
    options.lvdsMode = std::uint8_t(o.lvdsMode);
    options.reverseBits = o.reverseBits;
    if (o.deviceType) options.deviceType = std::uint8_t(*o.deviceType);
    options.resultsPath = o.results;

    ms::TestPlan plan;
    try {
        // The settings are read and the plan made before the tool is bound and before a table or
        // plot is written, so a faulty settings file ends the command early.
        plan = ms::planTest(ms::readTestSettings(o.settings), options);
    } catch (const ms::MeasurementError &e) {
        throw toolError(e);
    }
    applySimSignalOptions(tool, simOptions);
    // Progress goes to standard error, so it never mixes with --json output.
    std::cerr << "omra test: " << plan.trials << (plan.trials == 1 ? " trial" : " trials") << " of "
              << plan.samples << " samples, Fs " << hertz(plan.fsHz) << ", Fin " << hertz(plan.finHz);
    if (plan.coherent) std::cerr << " (" << plan.cycles << " periods)";
    std::cerr << ", window " << an::windowName(plan.window) << "\n";

    ms::TestCallbacks callbacks;
    tool.bind();  // a simulated bench is then set to the plan by the test itself
    callbacks.afterTrial = [](const ms::TrialProgress &t) {
        std::cerr << "omra test: trial " << t.trial << "/" << t.trials;
        for (const auto &row : *t.rows)
            std::cerr << "  ch" << row.channel << " SINAD " << fixed(row.result.sinadDbc) << " dBc, SFDR "
                      << fixed(row.result.sfdrDbc) << " dBc";
        std::cerr << "\n";
    };

    ms::TestRun run;
    // Taken before the first trial, so the record made at the end carries the start of the run.
    const std::string startedAt = runStartTime();
    {
        // The block limits the handler to the trials. Once it ends, Ctrl-C acts as it did before,
        // so writing tables and plots can be interrupted at once.
        InterruptStopsTest interrupt;
        callbacks.stopRequested = [] {
            // The flag is only read here, not cleared. After a stop, ms::runTest returns as usual
            // with the rows it has, and run.stopped() tells the code below.
            if (!InterruptStopsTest::requested()) return false;
            std::cerr << "omra test: interrupted, stopping after the trial that ran\n";
            return true;
        };
        try {
            run = ms::runTest(plan, options, callbacks);
        } catch (const ms::MeasurementError &e) {
            throw toolError(e);
        }
    }

    // The rows in full precision as a tidy table, and their statistics
    // across trials beside it.
    std::string statisticsFile;
    std::vector<TrialStatistics> statistics;
    if (!o.csv.empty()) {
        std::vector<TidyRow> tidy;
        for (const auto &row : run.rows) {
            TidyRow t;
            // Numbered from 1: the table's size before this row is added, plus one.
            t.row = tidy.size() + 1;
            t.trial = row.trial;
            t.channel = row.channel;
            t.lineHeader = plan.lineHeader;
            t.name = row.name;
            t.figures = resultsFigures(row.record);
            tidy.push_back(std::move(t));
        }
        statistics = trialStatistics(tidy);
        statisticsFile = besides(o.csv, "_stats");
        // Both tables go through the same open, write and check steps. std::function lets the two
        // lambdas, which differ in type, share one list. A failure on the first table means the
        // second is not tried.
        for (const auto &[file, write] :
             {std::pair<std::string, std::function<void(std::ostream &)>>{
                  o.csv, [&](std::ostream &out) { writeTidyCsv(out, tidy); }},
              {statisticsFile, [&](std::ostream &out) { writeStatisticsCsv(out, statistics); }}}) {
            // Cleared for each file, so that a failure is not blamed on an error left over from
            // the one before.
            errno = 0;
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (out) write(out);
            if (!out.flush()) throw ToolError(errno ? errno : OMRA_ERR_FAILED, "writeFile", "the table " + file);
        }
    }

    std::vector<std::string> plots;
    if (drawsPlots(o.plotDir)) {
        // The error-code form turns a failure into the tool's own error instead of a filesystem
        // exception. A folder that already exists is not an error.
        std::error_code ec;
        std::filesystem::create_directories(o.plotDir, ec);
        if (ec) throw ToolError(ec.value(), "plot", "cannot create the folder " + o.plotDir);
        const std::string device = plan.deviceName.empty() ? "capture" : plan.deviceName;
        for (const auto &row : run.rows) {
            // A row without a name falls back to the device's. A row "adc" of trial 2 becomes
            // adc_trial2_spectrum.png, and trial 0 gives adc_average_spectrum.png.
            std::string stem = row.name.empty() ? device : row.name;
            stem += row.trial ? "_trial" + std::to_string(row.trial) : std::string("_average");
            const std::string path = (std::filesystem::path(o.plotDir) / (stem + "_spectrum.png")).string();
            drawSpectrum(path, spectrumPlot(row.result, stem));
            plots.push_back(path);
        }
        // Spectra are drawn for each row, but time plots once per channel, from that channel's
        // last capture.
        for (int ch : plan.channels) {
            const std::string stem = device + "_ch" + std::to_string(ch) + "_time";
            const std::string path = (std::filesystem::path(o.plotDir) / (stem + ".png")).string();
            // lastCapture is indexed by the channel number itself and not by its position in
            // plan.channels, so it must reach up to the highest channel of the plan.
            drawTime(path, timePlot(run.lastCapture[std::size_t(ch)], plan.fsHz, plan.finHz, stem));
            plots.push_back(path);
        }
    }

    report::json json =
        report::testRun(run, o.settings,
                        run.resultsPath.empty() ? report::json() : report::json(run.resultsPath),
                        &plots);
    report::addTestTables(json, o.csv, statisticsFile);
    std::string recorded;
    // recorded is empty until this call, which is handed it to fill; its text is appended last
    // below, so the call has to come before that.
    json["record"] = recordTest(tool, recordOptions, run, o.settings, startedAt, recorded);

    std::ostringstream text;
    // The headings match the fields of rowLine one for one; a column added to either must be added
    // to the other.
    text << "Name\tTrial\tVin\tENOB\tSINAD_C\tSNR_C\tSNR_FS\tSFDR_C\tTHD\tNF\n";
    for (const auto &row : run.rows) text << rowLine(row) << "\n";
    for (const auto &row : run.rows)
        for (an::Warning w : row.result.warnings)
            text << "warning: " << row.name << " trial " << row.trial << ": " << an::warningText(w)
                 << warningAdvice(row.result, w) << "\n";
    // An averaged test yields its row only when all trials are done, so after an early stop the
    // table above can be empty although trials were run. The added remark explains that.
    if (run.stopped())
        text << "stopped after " << run.trialsDone << " of " << plan.trials << " trials"
             << (plan.averaged ? ": an averaged test stopped early has no row" : "") << "\n";
    if (!run.resultsPath.empty()) text << run.rows.size() << " rows appended to " << run.resultsPath << "\n";
    if (!run.storedFiles.empty()) text << run.storedFiles.size() << " sample files under " << plan.storeFolder << "\n";
    if (!o.csv.empty()) {
        text << "table " << o.csv << ", statistics across trials " << statisticsFile << "\n";
        // Places 3, 4 and 7 are read as ENOB, SINAD and SFDR. They rest on the order in which
        // resultsFigures fills the figures, so a change there must be carried over here.
        for (const auto &g : statistics)
            text << g.name << " over " << g.trials << (g.trials == 1 ? " trial" : " trials") << ": ENOB mean "
                 << fixed(g.figures[3].mean, 3) << " (" << fixed(g.figures[3].min, 3) << ".." << fixed(g.figures[3].max, 3)
                 << ", std " << fixed(g.figures[3].std, 3) << "), SINAD mean " << fixed(g.figures[4].mean)
                 << " dBc, SFDR mean " << fixed(g.figures[7].mean) << " dBc\n";
    }
    for (const auto &p : plots) text << "plot " << p << "\n";
    text << recorded;
    tool.emit(json, text.str());
    warnPlotsIgnored(o.plotDir);
    // The rows have been emitted by now, so a stopped test still reports them. Where SIGINT is 2
    // the status is 130, which lets a script tell a stop from a full run.
    if (run.stopped()) tool.setExitStatus(kInterruptedExit);
}

}  // namespace

// Each block below sets up one command with its own options object. The callback holds a share of
// that object, because parsing happens after this function returns; tool is held by reference and
// must outlive the app.
void addMeasureCommands(CLI::App &app, Tool &tool) {
    {
        auto o = std::make_shared<AnalyzeOptions>();
        auto *c = app.add_subcommand("analyze", "Analyse the spectrum of sample files: ENOB, SINAD, SNR, SFDR, THD, NF, H2..HK");
        c->add_option("files", o->files, std::string("Sample files (several with --average): ") + sampleFileHelp)
            ->required()
            ->check(CLI::ExistingFile);
        c->add_option("--column", o->column, columnHelp);
        c->add_option("--fs", o->fsHz, "Sampling rate, Hz")->required()->check(CLI::PositiveNumber);
        // The upper limit matches the 16-bit codes that the sample files are read into.
        c->add_option("--resolution", o->resolution, "Converter width in bits (default: from the largest code)")
            ->check(CLI::Range(1u, 16u));
        c->add_option("--encoding", o->encoding, "offset (default) or twos");
        c->add_option("--fin", o->finHz, "Input frequency, Hz (default: the largest tone)")->check(CLI::PositiveNumber);
        c->add_option("--window", o->window,
                      "none (default), hann, blackman-harris-4, blackman-harris-7, flat-top");
        // Starts at 2 because order 1 is the fundamental itself.
        c->add_option("--harmonics", o->harmonics, "K: harmonics 2..K (default 6)")->check(CLI::Range(2u, maxHarmonics));
        c->add_option("--leakage-bins", o->leakageBins,
                      "Bins either side of each tone's peak (default: the window's main lobe; none for a "
                      "coherent tone without a window)");
        c->add_option("--dc-bins", o->dcBins, "DC is bins 0..N (default: the leakage span)");
        c->add_flag("--allow-out-of-range", o->allowOutOfRange,
                    "Analyse codes above the --resolution range as they are (refused by default)");
        c->add_flag("--average", o->average, "Average the power spectra of the files");
        auto *results = c->add_option("--results", o->results, "Results file to append a row to");
        c->add_option("--name", o->name, "Row name in the results file")->needs(results);
        c->add_option("--header", o->header, "Line header before the row")->needs(results);
        // Together with the needs() on --name this binds the two both ways: neither a row without
        // a name nor a name without a file gets through. It is set here because --name must exist
        // before it can be looked up. --header remains optional.
        results->needs(c->get_option("--name"));
        c->add_option("--plot", o->plot, "Spectrum plot OUT.png or OUT.svg (and OUT_time beside it)");
        c->callback([&tool, o] { runAnalyze(tool, *o); });
    }
    {
        auto o = std::make_shared<LinearityOptions>();
        auto *c = app.add_subcommand("linearity", "DNL, INL and missing codes from the histogram of a sine");
        c->add_option("file", o->file, std::string("Sample file: ") + sampleFileHelp)->required()->check(CLI::ExistingFile);
        c->add_option("--column", o->column, columnHelp);
        // Required here, unlike in analyze: the width fixes the top code that runLinearity clips
        // to and the set of codes in the histogram.
        c->add_option("--resolution", o->resolution, "Converter width in bits")->required()->check(CLI::Range(1u, 16u));
        c->add_option("--encoding", o->encoding, "offset (default) or twos");
        // Only turns the suggested cycle count into hertz; DNL and INL are worked out without it.
        c->add_option("--fs", o->fsHz, "Sampling rate, Hz: the suggested Fin in Hz")->check(CLI::PositiveNumber);
        c->add_flag("--allow-out-of-range", o->allowOutOfRange,
                    "Count codes above the --resolution range as the top code (refused by default)");
        c->add_option("--plot", o->plot, "DNL/INL plot OUT.png or OUT.svg");
        c->callback([&tool, o] { runLinearity(tool, *o); });
    }
    {
        auto o = std::make_shared<CoherentOptions>();
        auto *c = app.add_subcommand("coherent", "The nearest coherent input frequency");
        c->add_option("--fs", o->fsHz, "Sampling rate, Hz")->required()->check(CLI::PositiveNumber);
        c->add_option("--fin", o->finHz, "Wanted input frequency, Hz")->required()->check(CLI::PositiveNumber);
        c->add_option("--samples", o->samples, "Samples per capture")->required()->check(CLI::Range(std::size_t(4), std::size_t(1) << 30));
        c->add_option("--harmonics", o->harmonics,
                      "K: H2..HK fold apart from DC, Nyquist, the fundamental and one another (default 5)")
            ->check(CLI::Range(1u, maxHarmonics));
        c->add_option("--span-bins", o->spanBins,
                      "Each tone's span, bins either side: tones lie more than twice it apart, DC and Nyquist more "
                      "than it away (default 1; a window's main lobe for a windowed analysis)");
        c->callback([&tool, o] { runCoherent(tool, *o); });
    }
    {
        auto o = std::make_shared<TestCommandOptions>();
        auto sim = std::make_shared<SimSignalOptions>();
        auto *c = app.add_subcommand("test", "Run a converter test from a test-settings file: captures, analysis, results rows");
        c->add_option("settings", o->settings, "Test-settings file")->required()->check(CLI::ExistingFile);
        c->add_option("--results", o->results, "Results file to append the rows to");
        c->add_option("--csv", o->csv,
                      "Also write the rows as a tidy CSV table (full precision, trial and channel columns) "
                      "and their mean, min, max and std across trials as FILE_stats beside it");
        c->add_option("--plot", o->plotDir, "Folder for the spectrum and time plots (PNG)");
        // Has no check of its own: parseWindowOption refuses an unknown name at the start of
        // runTest, before the settings file is read.
        c->add_option("--window", o->window,
                      "Window of a non-coherent test (default: blackman-harris-4 to 12 bits, blackman-harris-7 above)");
        c->add_option("--leakage-bins", o->leakageBins, "Bins either side of each tone's peak (as analyze)");
        c->add_option("--dc-bins", o->dcBins, "DC is bins 0..N (as analyze)");
        c->add_option("--harmonics", o->harmonics, "K: harmonics 2..K (default 6)")->check(CLI::Range(2u, maxHarmonics));
        c->add_option("--port", o->port, "Input port: 0, or 1 for the LVDS port")->check(CLI::Range(0u, 1u));
        c->add_option("--lvds-mode", o->lvdsMode, "LVDS output mode of the converter (0..2)")->check(CLI::Range(0u, 2u));
        c->add_flag("--reverse-bits", o->reverseBits, "Reversed bit order (LVDS mode 2)");
        c->add_option("--device-type", o->deviceType, "Device-type code to convert by (default: the search's)")
            ->check(CLI::Range(0u, 58u));
        addSimSignalOptions(*c, sim);
        auto record = std::make_shared<RecordOptions>();
        addRecordOptions(*c, record, true);
        // Three separate option objects are captured, each filled by its own group of options and
        // each kept alive by this callback.
        c->callback([&tool, o, sim, record] { runTest(tool, *o, *sim, *record); });
    }
}

}  // namespace omra::tool

// What the page's views are drawn from: the simulated converter's impairments
// a capture request sets (each moving its own figure), and the linearity
// curves with missing codes and extremes kept through decimation.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "linearity_curves.hpp"
#include "serve_fixture.hpp"

namespace omra::serve {
namespace {

using ServeViews = ServeFixture;

// Four captures share one request and differ only in `converter`; each has one analysis figure
// bounded from both sides.
TEST_F(ServeViews, EachSimulatedImpairmentMovesItsFigure) {
    struct Case {
        const char *what;
        json converter;
        const char *figure;
        double low, high;
    };
    // The tone need not fall on a bin centre, so the window has to hold its leakage below the 85
    // dB that the ideal case demands.
    const json base = {{"samples", 16384}, {"window", "blackman-harris-7"},
                       {"signal", {{"frequency_hz", 1234567}, {"level", 0.9}}}};
    // The harmonic at -60 dBc becomes the largest spur, hence an SFDR of 60 +- 1. For the noise,
    // (50.2 - 1.76) / 6.02 gives 8.05 bits; referring that to full scale would add 0.15 and miss
    // the range. The offset is a constant, not noise: the peak, 0.9 * 2048 + 100 = 1943, stays
    // below 2048, so nothing clips and enob remains near 12.
    for (const Case &c : {Case{"ideal", json::object(), "sfdr_dbc", 85, 200},
                          Case{"a third harmonic", {{"harmonics", {{{"order", 3}, {"dbc", -60}}}}}, "sfdr_dbc", 59, 61},
                          // 0.9 FS is 1303 LSB RMS over 4.01 LSB of noise: SINAD 50.2 dB.
                          Case{"noise", {{"noise_lsb", 4}}, "enob", 7.95, 8.15},
                          Case{"an offset", {{"offset_lsb", 100}}, "enob", 11, 13}}) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that no impairment carries over into the next.
        json body = base;
        body["converter"] = c.converter;
        const Reply r = post("/api/capture", body);
        ASSERT_EQ(r.status, 200) << r.text;
        const double v = r.body["analysis"][c.figure].get<double>();
        EXPECT_GE(v, c.low);
        EXPECT_LE(v, c.high);
    }
    // A harmonic 5 dB above its fundamental is refused, and the message has to name the field at
    // fault.
    const Reply bad = post("/api/capture", {{"converter", {{"harmonics", {{{"order", 2}, {"dbc", 5}}}}}}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body["error"].get<std::string>().find("dbc"), std::string::npos) << bad.text;
}

TEST_F(ServeViews, LinearityCurvesMarkAMissingCode) {
    // A full-scale sine is thinnest around mid-scale, where 262144 samples still give about 262144
    // / (pi * 2048) = 41 hits per code. An empty code 2000 is therefore no accident of sampling.
    const Reply r = post("/api/linearity",
                         {{"samples", 262144},
                          {"signal", {{"frequency_hz", 1234567}, {"level", 1.0}}},
                          {"converter", {{"noise_lsb", 0.5}, {"missing_codes", {2000}}}}});
    ASSERT_EQ(r.status, 200) << r.text;
    const json &l = r.body["linearity"];
    EXPECT_NE(std::find(l["missing_codes"].begin(), l["missing_codes"].end(), 2000),
              l["missing_codes"].end());
    const json &curves = l["curves"];
    // With one code per point nothing is decimated, which the indexing by `2000 - first` below
    // relies on.
    EXPECT_EQ(curves["codes_per_point"], 1);
    // The curves start at the first code measured, not at 0, so a code's index is its distance
    // from `first_code`.
    const auto first = l["first_code"].get<unsigned>();
    ASSERT_EQ(curves["code"][2000 - first], 2000);
    EXPECT_EQ(curves["count"][2000 - first], 0);
    // DNL is the count over the expected count, less 1: no hits give exactly -1.
    EXPECT_DOUBLE_EQ(curves["dnl"][2000 - first].get<double>(), -1.0);
}

TEST_F(ServeViews, TheLatestCaptureDownloadsAsSpectrumSamplesAndFigures) {
    // These requests must come before the capture, since each export answers 404 until there is
    // one to download.
    for (const char *file : {"spectrum.csv", "samples.csv", "samples.txt", "metrics.json"})
        EXPECT_EQ(get(std::string("/api/export/") + file).status, 404) << file;
    // 401 whole periods fit in 4096 samples, so even without a window the tone stays in a single
    // bin, number 401.
    const Reply r = post("/api/capture", {{"samples", 4096},
                                          {"fs_hz", 10e6},
                                          {"window", "none"},
                                          {"signal", {{"frequency_hz", 10e6 * 401 / 4096}, {"level", 0.5}}}});
    ASSERT_EQ(r.status, 200) << r.text;

    std::istringstream spectrum(get("/api/export/spectrum.csv").text);
    std::string line;
    std::getline(spectrum, line);
    EXPECT_EQ(line, "frequency_hz,dbfs\r");
    std::vector<std::pair<double, double>> bins;
    // Splitting at '\n' leaves the '\r' on the line. std::stod stops at it after a number but
    // throws when there is no number before it, so an empty level is replaced by -1000, which
    // cannot win the peak search.
    while (std::getline(spectrum, line)) {
        const auto comma = line.find(',');
        const std::string level = line.substr(comma + 1);
        bins.emplace_back(std::stod(line.substr(0, comma)),
                          level == "\r" ? -1000.0 : std::stod(level));
    }
    // A real record of 4096 samples has 4096 / 2 + 1 bins, both DC and Nyquist included.
    ASSERT_EQ(bins.size(), 2049u);
    const auto peak = std::max_element(bins.begin(), bins.end(),
                                       [](auto &a, auto &b) { return a.second < b.second; });
    EXPECT_EQ(peak - bins.begin(), 401);
    EXPECT_DOUBLE_EQ(peak->first, 10e6 * 401 / 4096);
    EXPECT_NEAR(peak->second, 20 * std::log10(0.5), 0.05);  // a coherent tone reads its level

    const std::string samples = get("/api/export/samples.txt").text;
    // The text file has one line per sample and no header; the CSV below has one line more for its
    // header.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 4096);
    // This comparison also requires a bare '\n' here, because a '\r' would remain in the first
    // line.
    EXPECT_EQ(samples.substr(0, samples.find('\n')), std::to_string(r.body["ch0"]["first"][0].get<int>()));
    const std::string csv = get("/api/export/samples.csv").text;
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "index,ch0\r");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4097);

    const Reply figures = get("/api/export/metrics.json");
    EXPECT_EQ(figures.body["enob"], r.body["analysis"]["enob"]);
}

TEST_F(ServeViews, SettingsArePlannedBeforeTheyAreSavedWithEachFaultByField) {
    // A file that does not exist yet is no error: the reply says so and still carries settings to
    // start from.
    Reply r = get("/api/settings?file=new.txt");
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_FALSE(r.body["exists"]);
    json settings = r.body["settings"];
    EXPECT_EQ(settings["resolution"], 12);

    // Two faults at once show that checking goes on after the first and lists both, in field
    // order.
    json bad = settings;
    bad["fs"] = 0;
    bad["samples"] = 2;
    r = post("/api/settings/save", {{"file", "new.txt"}, {"settings", bad}});
    EXPECT_EQ(r.status, 400);
    std::vector<std::string> fields;
    for (const auto &e : r.body["errors"]) fields.push_back(e["field"]);
    EXPECT_EQ(fields, (std::vector<std::string>{"fs", "samples"})) << r.text;
    // A refused save must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.txt"));

    settings["trials"] = 2;
    settings["device"] = "page-dut";
    r = post("/api/settings/check", {{"settings", settings}});
    EXPECT_EQ(r.body["plan"]["trials"], 2) << r.text;
    r = post("/api/settings/save", {{"file", "new.txt"}, {"settings", settings}});
    ASSERT_EQ(r.status, 200) << r.text;
    // Reading the file with the library's own reader checks what is on disk, independently of the
    // server's reply.
    const auto back = measurement::readTestSettings((dir.path() / "new.txt").string());
    EXPECT_EQ(back.deviceName, "page-dut");
    EXPECT_EQ(back.values.NumberOfTrials, 2);
    EXPECT_EQ(get("/api/settings?file=new.txt").body["settings"], settings);
    // A name that leads out of the directory is refused.
    EXPECT_EQ(post("/api/settings/save", {{"file", "../out.txt"}, {"settings", settings}}).status, 400);
}

TEST_F(ServeViews, ATestRunKeepsEachRowsSpectrum) {
    EXPECT_EQ(get("/api/test/spectrum?row=0").status, 404);
    measurement::writeTestSettings((dir.path() / "two.txt").string(), testSettings());
    ASSERT_EQ(post("/api/test", {{"settings", "two.txt"}}).status, 200);
    const json job = finishedJob();
    ASSERT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(get("/api/test/spectra").body["rows"], 2);
    // Rows count from 0 and trials from 1, so row 1 holds trial 2.
    const Reply second = get("/api/test/spectrum?row=1");
    ASSERT_EQ(second.status, 200) << second.text;
    EXPECT_EQ(second.body["trial"], 2);
    EXPECT_EQ(second.body["analysis"]["enob"], job["result"]["rows"][1]["enob"]);
    const json &fundamental = second.body["spectrum"]["markers"][0];
    EXPECT_EQ(fundamental["label"], "F");
    EXPECT_NEAR(fundamental["frequency_hz"].get<double>(), job["result"]["fin_hz"].get<double>(), 1.0);
    // A row past the last is not found, while one that is no number is a bad request.
    EXPECT_EQ(get("/api/test/spectrum?row=2").status, 404);
    EXPECT_EQ(get("/api/test/spectrum?row=x").status, 400);
}

// Sixteen codes held to four points make groups of four, each labelled with its first code. DNL
// and INL keep the value farthest from zero with its sign, so 0.7 wins over -0.2.
TEST(LinearityCurves, DecimationKeepsEachStretchsExtreme) {
    analysis::LinearityResult r;
    r.resolutionBits = 4;
    r.firstCode = 0;
    r.lastCode = 15;
    r.histogram = {5, 9, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    r.dnl.assign(16, 0.1);
    r.dnl[6] = -1;
    // A NaN must neither win its group nor reach the output: the first point reads 0.1.
    r.dnl[0] = NAN;
    r.inl.assign(16, -0.2);
    r.inl[13] = 0.7;
    const auto c = linearityCurves(r, 4);
    EXPECT_EQ(c["codes_per_point"], 4);
    EXPECT_EQ(c["code"], json({0, 4, 8, 12}));
    // Counts keep the largest of a group, so the empty code 6 shows in the DNL curve and not here.
    EXPECT_EQ(c["count"], json({9, 5, 5, 5}));
    EXPECT_EQ(c["dnl"], json({0.1, -1.0, 0.1, 0.1}));
    EXPECT_EQ(c["inl"], json({-0.2, -0.2, -0.2, 0.7}));
}

}  // namespace
}  // namespace omra::serve

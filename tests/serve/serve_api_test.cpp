// omra serve's HTTP API against the simulated bench: every endpoint, what it
// refuses before the bench is touched, one job at a time, and who may call.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cmath>
#include <fstream>
#include <latch>
#include <thread>

#include "omra/measurement.hpp"
#include "serve_fixture.hpp"

namespace omra::serve {
namespace {

// ---- the bench's state, search, info, close --------------------------------------

TEST_F(ServeFixture, StateNamesThePlatformAndNoJob) {
    const Reply r = get("/api/state");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["platform"], "sim");
    EXPECT_EQ(r.body["simulated"], true);
    EXPECT_TRUE(r.body["running"].is_null());
    // The server reports the resolved path, so the temporary folder is resolved too before the two
    // are compared.
    EXPECT_EQ(r.body["working_folder"], std::filesystem::canonical(dir.path()).string());
}

TEST_F(ServeFixture, SearchReportsBothBoardsAndTheConverter) {
    const Reply r = post("/api/search");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["status"], 0);
    EXPECT_EQ(r.body["capture_board"]["ready"], true);
    EXPECT_EQ(r.body["adc_module"]["found"], true);
    EXPECT_EQ(r.body["device_type"], 27);
    EXPECT_EQ(r.body["converter"]["resolution_bits"], 12);
}

TEST_F(ServeFixture, SearchWithoutCaptureBoardReportsItsStatus) {
    // The platform is chosen when the server starts, so another simulated bench needs a restart.
    restart("sim:adc-only");
    const Reply r = post("/api/search");
    // A search that finds a board missing is still an answered request: the HTTP status stays 200,
    // and ok and status in the body carry the outcome.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], false);
    EXPECT_EQ(r.body["status"], OMRA_ERR_NO_CAPTURE_BOARD);
    EXPECT_EQ(r.body["capture_board"]["found"], false);
    EXPECT_EQ(r.body["adc_module"]["found"], true);
    // A job that needs the missing board fails with the search's status.
    const Reply c = post("/api/capture", {{"samples", 64}, {"fs_hz", 1e7}});
    // For a capture the same missing board is a failure, hence 500 here where the search gave 200.
    EXPECT_EQ(c.status, 500);
    EXPECT_EQ(c.body["status"], OMRA_ERR_NO_CAPTURE_BOARD);
    // The export is the library call that failed, here the search made on the capture's behalf,
    // not the capture itself.
    EXPECT_EQ(c.body["export"], "omraSearchBoard");
    EXPECT_FALSE(c.body["meaning"].get<std::string>().empty());
}

TEST_F(ServeFixture, InfoAndClose) {
    const Reply info = post("/api/info");
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(info.body["ok"], true);
    // Just the length is checked, so a new library version does not break the test.
    EXPECT_EQ(info.body["library_version"].get<std::string>().size(), 4u);
    const Reply closed = post("/api/close");
    ASSERT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body["closed_capture_board"], true);
    EXPECT_EQ(closed.body["closed_converter"], true);
}

// ---- registers -----------------------------------------------------------------

TEST_F(ServeFixture, RegistersReadAllGivesTheReadableMapInOrder) {
    const Reply r = post("/api/registers/read-all");
    ASSERT_EQ(r.status, 200);
    const json &regs = r.body["registers"];
    // An assertion, since front() and back() below must not be called on an empty list.
    ASSERT_EQ(regs.size(), 61u);
    EXPECT_EQ(regs.front()["address"], 0);
    EXPECT_EQ(regs.back()["address"], 0x143);
    // Starts at 1 to compare each entry with the one before it. The strict comparison rules out
    // duplicates as well as disorder.
    for (std::size_t i = 1; i < regs.size(); ++i)
        EXPECT_LT(regs[i - 1]["address"].get<int>(), regs[i]["address"].get<int>());
}

TEST_F(ServeFixture, RegisterWrittenReadsBack) {
    // Hexadecimal text and plain numbers are both taken.
    const Reply w = post("/api/registers/write",
                         {{"registers", {{{"address", "0x101"}, {"value", "0x5A"}},
                                         {{"address", 0x102}, {"value", 0x33}}}}});
    ASSERT_EQ(w.status, 200) << w.text;
    // Each address is now given in the other form: 0x101 was written as text and is read as a
    // number, 0x102 the other way round. Both forms must reach the same register.
    const Reply r = post("/api/registers/read", {{"addresses", {0x101, "0x102"}}});
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body["registers"].size(), 2u);
    EXPECT_EQ(r.body["registers"][0]["address"], 0x101);
    EXPECT_EQ(r.body["registers"][0]["value"], 0x5A);
    EXPECT_EQ(r.body["registers"][1]["value"], 0x33);
}

TEST_F(ServeFixture, CompareListsBothBanksAndCountsDifferences) {
    const Reply r = post("/api/registers/compare", {{"first", "0x100"}, {"last", "0x143"}});
    ASSERT_EQ(r.status, 200) << r.text;
    // Counted again from the rows, so the total in the reply is checked against the list it came
    // with and not against a fixed number.
    int differences = 0;
    for (const auto &e : r.body["registers"]) {
        EXPECT_EQ(e["differs"], e["bank1"] != e["bank2"]);
        // The flag adds 1 when the banks differ and 0 when they agree.
        differences += e["differs"].get<bool>();
    }
    EXPECT_EQ(r.body["differences"], differences);
    EXPECT_EQ(r.body["registers"].front()["address"], 0x100);
}

// Bad input is refused with a message naming the field, before the bench
// is touched.
TEST_F(ServeFixture, BadInputIsRefusedBeforeTheBench) {
    // Bodies are raw text rather than json values because one case breaks off in the middle of an
    // object, which no json value could produce.
    struct Case {
        const char *path;
        std::string body;
        const char *message;
    };
    // Each message is a part of the expected error, long enough to tell which check refused the
    // request. Several values sit just past a limit, such as 256 for a register that takes 0..255,
    // or 0 samples.
    const Case cases[] = {
        {"/api/registers/read", R"({"addresses":["abc"]})", "addresses[0]: 'abc' is not a number"},
        {"/api/registers/read", R"({"addresses":[4096]})", "is not one of the converter's registers"},
        {"/api/registers/read", R"({"addresses":["0x010x"]})", "is not a number"},
        {"/api/registers/read", R"({"addresses":[]})", "addresses: expected a non-empty list"},
        {"/api/registers/read", R"({"adresses":[1]})", "unknown field 'adresses'"},
        {"/api/registers/write", R"({"registers":[{"address":1,"value":256}]})",
         "registers[0].value: 256 is out of range (0..255)"},
        {"/api/registers/write", R"({"registers":[{"address":1}]})", "expected {\"address\""},
        {"/api/registers/write", R"({"registers":[{"address":1.5,"value":1}]})",
         "is not a whole number"},
        {"/api/registers/compare", R"({"first":"0x143","last":"0x100"})", "first: above last"},
        {"/api/capture", R"({"samples":0,"fs_hz":1e7})", "samples: 0 is out of range"},
        {"/api/capture", R"({"samples":4194305,"fs_hz":1e7})", "samples: 4194305 is out of range"},
        {"/api/capture", R"({"samples":64,"fs_hz":"fast"})", "fs_hz: 'fast' is not a number"},
        {"/api/capture", R"({"samples":64,"fs_hz":1e7,"window":"square"})", "window: 'square'"},
        {"/api/capture", R"({"samples":64,"fs_hz":1e7,"port":2})", "port: 2 is out of range"},
        {"/api/capture", R"({"samples":64,"fs_hz":1e7,"signal":{"level":3}})", "level: 3"},
        {"/api/capture", R"({"samples":64,"fs_hz":1e7,"reverse_bits":1})", "is not true or false"},
        {"/api/capture", R"([1,2])", "the request body must be a JSON object"},
        {"/api/capture", R"({"samples":)", "the request body is no JSON"},
        {"/api/clock/add", R"({"table":"clock.txt"})", "rate: missing"},
        {"/api/clock/add", R"({"rate":10000,"table":"../clock.txt"})", "is outside the working folder"},
        {"/api/clock/add", R"({"rate":10000,"table":"/etc/clock.txt"})", "is outside the working folder"},
        {"/api/clock/add", R"({"rate":10000,"table":"clock.txt","window":"mid"})", "window: must be"},
        {"/api/clock/set", R"({"rate":10000})", "table: missing"},
        {"/api/flash", R"({"image":"fpga.bin"})", "confirm: programming erases"},
        {"/api/flash", R"({"image":"../fpga.bin","confirm":true})", "is outside the working folder"},
        {"/api/flash", R"({"image":"missing.bin","confirm":true})", "is no file in the working folder"},
        {"/api/search", R"({"x":1})", "unknown field 'x'; this request takes none"},
    };
    // Taken before the loop and compared after it: an equal count shows that none of the requests
    // got as far as a job.
    const int before = jobsRun();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        const Reply r = postText(c.path, c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body["ok"], false);
        // value() gives an empty text when the reply has no error member, so such a reply fails
        // the expectation instead of throwing.
        EXPECT_NE(r.body.value("error", "").find(c.message), std::string::npos) << r.text;
    }
    EXPECT_EQ(jobsRun(), before);
    // "../clock.txt" would land beside the working folder. Its absence shows that the path was
    // refused before anything was written.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "clock.txt"));
}

// ---- capture and analysis --------------------------------------------------------

TEST_F(ServeFixture, CaptureAnalysesAKnownSine) {
    // A coherent tone: 1001 cycles in 16384 samples at 10 MHz, at half scale.
    const double fs = 10e6, fin = 1001 * fs / 16384;
    // With a whole number of cycles the tone falls into a single bin, so no window is needed: bins
    // are 10 MHz / 16384 = 610.35 Hz wide, and bin 1001 is about 610.96 kHz.
    const Reply r = post("/api/capture", {{"samples", 16384},
                                          {"fs_hz", fs},
                                          {"window", "none"},
                                          {"signal", {{"frequency_hz", fin}, {"level", 0.5}}}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["samples"], 16384);
    EXPECT_EQ(r.body["resolution_bits"], 12);
    const json &a = r.body["analysis"];
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_NEAR(a["fin_hz"].get<double>(), fin, 1.0);
    // Half scale is 20 * log10(0.5) = -6.02 dBFS.
    EXPECT_NEAR(a["vin_dbfs"].get<double>(), 20 * std::log10(0.5), 0.1);
    EXPECT_EQ(a["coherent"], true);
    EXPECT_EQ(a["window"], "none");
    // Five harmonics starting at order 2, which are the H2 to H6 looked for among the markers
    // below.
    EXPECT_EQ(a["harmonics"].size(), 5u);
    EXPECT_EQ(a["harmonics"][0]["order"], 2);
    // A clean 12-bit tone at -6 dBFS: SNR to full scale near 6.02 * 12 + 1.76.
    EXPECT_NEAR(a["snr_dbfs"].get<double>(), 74.0, 1.5);

    // The spectrum keeps its peaks: the fundamental's bin is a point of the
    // decimated spectrum and the largest one.
    const json &s = r.body["spectrum"];
    // A real signal of 16384 samples has 16384 / 2 + 1 = 8193 bins, with zero frequency and half
    // the sample rate both counted.
    EXPECT_EQ(s["bins"], 8193);
    // 8193 bins into at most 2048 points means more than four bins to a point, so how a point is
    // chosen from its bins matters.
    EXPECT_LE(s["dbfs"].size(), 2048u);
    EXPECT_EQ(s["dbfs"].size(), s["frequency_hz"].size());
    const json &f = s["markers"][0];
    EXPECT_EQ(f["label"], "F");
    EXPECT_NEAR(f["frequency_hz"].get<double>(), fin, 1.0);
    const auto dbfs = s["dbfs"].get<std::vector<double>>();
    // A decimation that averaged its bins, or took every fourth one, could lower or lose the peak
    // and fail here.
    EXPECT_DOUBLE_EQ(*std::max_element(dbfs.begin(), dbfs.end()), f["dbfs"].get<double>());
    std::vector<std::string> labels;
    for (const auto &m : s["markers"]) labels.push_back(m["label"]);
    // rfind(h, 0) == 0 tests for a prefix, so a label may carry more text after the harmonic's
    // number.
    for (const char *h : {"H2", "H3", "H4", "H5", "H6"})
        EXPECT_NE(std::find_if(labels.begin(), labels.end(),
                               [&](const std::string &l) { return l.rfind(h, 0) == 0; }),
                  labels.end())
            << h;

    // The time signal: the first periods, as captured.
    const json &t = r.body["time"];
    const auto ch0 = t["ch0"].get<std::vector<int>>();
    // One period is 16384 / 1001, about 16.4 samples, so eight periods come to 130 after rounding
    // down. As an assertion it also keeps ch0[0] below from reading an empty vector.
    ASSERT_GE(ch0.size(), std::size_t(8 * fs / fin));
    // The time signal has to start at the first captured sample, not at some later trigger point.
    EXPECT_EQ(ch0[0], r.body["ch0"]["first"][0]);
    EXPECT_FALSE(t.contains("ch1"));  // a one-channel converter
}

TEST_F(ServeFixture, CaptureTakesTheSimulatedBenchsClockWhenNoRateIsGiven) {
    writeFile("clock.txt", "");
    // The rate is added before it is set, because setting looks it up in the table; a rate that is
    // not there fails, as the clock test below shows.
    ASSERT_EQ(post("/api/clock/add", {{"rate", 20000}, {"table", "clock.txt"}}).status, 200);
    ASSERT_EQ(post("/api/clock/set", {{"rate", 20000}, {"table", "clock.txt"}}).status, 200);
    const Reply r = post("/api/capture", {{"samples", 4096}, {"signal", {{"frequency_hz", 1e6}}}});
    ASSERT_EQ(r.status, 200) << r.text;
    // 20000 in the table is 20 MHz, and the capture request named no rate of its own.
    EXPECT_DOUBLE_EQ(r.body["fs_hz"].get<double>(), 20e6);
    // One bin is 20 MHz / 4096, about 4.9 kHz. 1 MHz lies at bin 204.8, between two bins, so the
    // tolerance is a whole bin.
    EXPECT_NEAR(r.body["analysis"]["fin_hz"].get<double>(), 1e6, 20e6 / 4096);
}

TEST_F(ServeFixture, LinearityOfACapture) {
    // No rate is given, so the tone counts on a simulated clock of 10 MHz. 4099 is odd and shares
    // no factor with 65536, so at that rate the samples fall on 65536 different phases of the sine
    // rather than repeating a few.
    const Reply r = post("/api/linearity", {{"samples", 65536},
                                            {"signal", {{"frequency_hz", 10e6 * 4099 / 65536},
                                                        {"level", 1.02}}}});
    ASSERT_EQ(r.status, 200) << r.text;
    const json &l = r.body["linearity"];
    ASSERT_EQ(l["ok"], true) << l.dump();
    EXPECT_EQ(l["resolution_bits"], 12);
    EXPECT_EQ(l["samples"], 65536);
    // An ideal converter overdriven a little: every code occurs.
    EXPECT_EQ(l["first_code"], 0);
    // The highest code of 12 bits, 2^12 - 1. A level of 1.02 drives the sine 2 % past full scale,
    // so both end codes are reached.
    EXPECT_EQ(l["last_code"], 4095);
    EXPECT_TRUE(l["missing_codes"].empty());
}

TEST_F(ServeFixture, OnHardwareTheRateIsAskedForAndNoSignalIsTaken) {
    // Both requests are refused on their fields alone, so the test expects the same answers
    // whether or not boards are attached.
    restart("native");
    const Reply rate = post("/api/capture", {{"samples", 64}});
    EXPECT_EQ(rate.status, 400);
    EXPECT_NE(rate.body.value("error", "").find("fs_hz: missing"), std::string::npos);
    // The rate is present this time, so the signal is what gets refused.
    const Reply r = post("/api/capture", {{"samples", 64}, {"fs_hz", 1e7},
                                          {"signal", {{"frequency_hz", 1e6}}}});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body["error"].get<std::string>().find("only a simulated bench"), std::string::npos);
    EXPECT_EQ(get("/api/state").body["simulated"], false);
}

// ---- clock ----------------------------------------------------------------------

TEST_F(ServeFixture, ClockAddAppendsTheLineAndSetProgramsTheSynthesizer) {
    const Reply add = post("/api/clock/add", {{"rate", 10000}, {"table", "clock.txt"}});
    ASSERT_EQ(add.status, 200) << add.text;
    EXPECT_EQ(add.body["R"], 125);
    // The chosen M and D are not fixed by the test. Whatever the pair, M * D * rate has to lie
    // inside the window the reply itself reports, both ends included.
    const auto M = add.body["M"].get<unsigned>(), D = add.body["D"].get<unsigned>();
    EXPECT_GE(M * D * 10000u, add.body["window"][0].get<unsigned>());
    EXPECT_LE(M * D * 10000u, add.body["window"][1].get<unsigned>());
    // Reads the table from disk rather than through the API, to show that the line in the reply is
    // the one that was stored.
    std::ifstream table(dir.path() / "clock.txt");
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, add.body["line"]);

    // Works from the line added above, so the order of the two requests matters.
    const Reply set = post("/api/clock/set", {{"rate", 10000}, {"table", "clock.txt"}});
    ASSERT_EQ(set.status, 200) << set.text;
    EXPECT_EQ(set.body["words"].size(), 15u);
    // The simulated synthesizer's 1 MHz reference makes table rates kHz.
    EXPECT_DOUBLE_EQ(set.body["output_hz"].get<double>(), 10e6);

    // 12345 was not added. The request is well formed, and the lookup fails inside the job, hence
    // 500 with a library status instead of a 400.
    const Reply missing = post("/api/clock/set", {{"rate", 12345}, {"table", "clock.txt"}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body["status"], OMRA_ERR_RATE_NOT_IN_TABLE);
    EXPECT_EQ(missing.body["export"], "omraSetVraxDfsClock");
}

// ---- flash ----------------------------------------------------------------------

TEST_F(ServeFixture, FlashProgramsWithProgressAndVerifies) {
    std::string image(1000, '\0');
    // char keeps the low eight bits: index 37 gives 259, stored as 3. As 7 is odd, the pattern
    // runs through all 256 byte values before it repeats, so shifted or swapped bytes would show
    // on verifying.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
    writeFile("fpga.bin", image);
    const Reply r = post("/api/flash", {{"image", "fpga.bin"}, {"verify", true}, {"confirm", true}});
    ASSERT_EQ(r.status, 200) << r.text;
    // The reply describes the job that was started, not its result; the result is read from the
    // finished job below.
    EXPECT_EQ(r.body["job"]["kind"], "flash");
    const json job = finishedJob();
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["result"]["bytes"], 1000);
    EXPECT_EQ(job["result"]["pages"], 4);
    EXPECT_EQ(job["result"]["verified"], true);
    // Progress has to arrive at its own total, whatever unit it is counted in.
    EXPECT_EQ(job["done"], job["total"]);
}

// ---- test runs ------------------------------------------------------------------

TEST_F(ServeFixture, TestRunFromASettingsFileAppendsItsRows) {
    // The library's own writer makes the file, so the test does not depend on the layout of a
    // settings file.
    measurement::writeTestSettings((dir.path() / "settings.txt").string(), testSettings());
    const Reply r = post("/api/test", {{"settings", "settings.txt"}, {"results", "results.txt"}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["job"]["kind"], "test");
    const json job = finishedJob();
    // An assertion with the job's text, because a failed job would have no rows for the checks
    // that follow.
    ASSERT_EQ(job["state"], "done") << job.dump();
    // One step of progress per trial, and these settings ask for two.
    EXPECT_EQ(job["done"], 2);
    EXPECT_EQ(job["total"], 2);
    EXPECT_EQ(job["unit"], "trials");
    const json &result = job["result"];
    EXPECT_EQ(result["device"], "dut");
    EXPECT_EQ(result["coherent"], true);
    ASSERT_EQ(result["rows"].size(), 2u);
    EXPECT_EQ(result["rows"][0]["name"], "dut");
    // Trials are numbered from 1, so the second row is trial 2.
    EXPECT_EQ(result["rows"][1]["trial"], 2);
    EXPECT_GT(result["rows"][0]["enob"].get<double>(), 10.0);

    // The page's results table: the rows the file now holds.
    const Reply t = get("/api/results?file=results.txt");
    // Here the rows come from the results file and are plain columns, line header first and name
    // second, where the job's rows above are objects with named members.
    ASSERT_EQ(t.body["rows"].size(), 2u);
    EXPECT_EQ(t.body["rows"][0][0], "page");
    EXPECT_EQ(t.body["rows"][0][1], "dut");
}

// ---- sweeps -----------------------------------------------------------------------

TEST_F(ServeFixture, SweepRowsArriveWhileItRunsAndItsFilesStayInTheFolder) {
    writeFile("sweep.plan", "generator = sim\nfs = 100M\nsamples = 1024\nfrequencies = range 1M 45M count 2000\n");
    // 2000 points give the cancel below time to arrive while the sweep is still under way.
    ASSERT_EQ(post("/api/sweep", {{"plan", "sweep.plan"}, {"report", "report"}}).status, 200);
    // Rows so far are the running job's result.
    json running;
    // Until the first rows arrive the running job may have no result object, which counts as zero
    // rows.
    auto rowsSoFar = [&] { return running["result"].is_object() ? running["result"]["rows"].size() : 0; };
    // Polls until three rows are there. The loop also ends when the job stops running, so a sweep
    // that fails early leads to a failed check and not to endless polling.
    do running = get("/api/job").body["job"];
    while (running["state"] == "running" && rowsSoFar() < 3);
    EXPECT_EQ(running["unit"], "points");
    // The total is known from the plan's count while the sweep is still running.
    EXPECT_EQ(running["total"], 2000);
    EXPECT_EQ(post("/api/job/cancel").body["cancelled"], true);
    const json job = finishedJob();
    ASSERT_EQ(job["state"], "cancelled") << job.dump();
    const json &result = job["result"];
    const auto done = result["points_done"].get<unsigned>();
    // Three rows were seen before the cancel and must not be lost by it. More may have been
    // finished in between, so only a lower bound is possible.
    EXPECT_GE(done, 3u);
    // An assertion, since rows[0] is read next. Equal counts mean that a point is counted as done
    // just when its row is there.
    ASSERT_EQ(result["rows"].size(), done);
    EXPECT_EQ(result["rows"][0]["point"], 1);
    EXPECT_GT(result["rows"][0]["figures"]["snr_dbc"]["mean"].get<double>(), 70);
    // The report is written for a cancelled sweep as well, from the points it has.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "report" / "report.html"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "report" / "points.csv"));

    // A plan naming a file outside the folder is refused before the bench.
    writeFile("outside.plan", "generator = sim\nfs = 100M\nfrequencies = 1M\nlimits = ../limits.txt\n");
    // Counted afresh here, since the sweep above was a job itself. The plan lies inside the
    // folder; it is its limits line that points out of it.
    const int before = jobsRun();
    const Reply r = post("/api/sweep", {{"plan", "outside.plan"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.value("error", "").find("is outside the working folder"), std::string::npos) << r.text;
    EXPECT_EQ(jobsRun(), before);
}

TEST_F(ServeFixture, ATestRunStopsAfterATrialOnCancelAndKeepsItsRows) {
    auto longRun = testSettings();
    // Far more trials than can finish before the cancel, so the run is stopped midway and does not
    // end by itself.
    longRun.values.NumberOfTrials = 100000;
    measurement::writeTestSettings((dir.path() / "long.txt").string(), longRun);
    ASSERT_EQ(post("/api/test", {{"settings", "long.txt"}, {"results", "results.txt"}}).status, 200);
    while (get("/api/job").body["job"]["done"] < 2) std::this_thread::yield();
    EXPECT_EQ(post("/api/job/cancel").body["cancelled"], true);
    const json job = finishedJob();
    ASSERT_EQ(job["state"], "cancelled") << job.dump();
    const json &result = job["result"];
    // A cancelled run is a valid outcome with results, so ok stays true and a member of its own
    // tells that it was cut short.
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["cancelled"], true);
    const auto done = result["trials_done"].get<unsigned>();
    EXPECT_GE(done, 2u);
    // Shows that the run stopped early. The exact count depends on timing, so just its bounds are
    // checked.
    EXPECT_LT(done, 100000u);
    EXPECT_EQ(result["rows"].size(), done);
    // The same count has to be on disk: each finished trial was stored in the file as well as in
    // the job's result.
    EXPECT_EQ(get("/api/results?file=results.txt").body["rows"].size(), done);
    // The boards were closed: the bench answers at once.
    EXPECT_EQ(post("/api/search").status, 200);
}

TEST_F(ServeFixture, TestRunRefusesBadSettingsBeforeTheBench) {
    auto bad = testSettings();
    bad.values.Resolution = 0;
    measurement::writeTestSettings((dir.path() / "bad.txt").string(), bad);
    // The request for this file is in order. The folder rule is applied to the path written inside
    // the settings too, not just to the fields of the request.
    auto away = testSettings();
    away.values.StoreToFile = 1;
    away.filePath = "../elsewhere";
    measurement::writeTestSettings((dir.path() / "away.txt").string(), away);
    measurement::writeTestSettings((dir.path() / "good.txt").string(), testSettings());
    struct Case {
        json body;
        const char *message;
    };
    // good.txt stands in the cases whose fault lies in another field, so the settings cannot be
    // what is refused. The last body is json::object() because empty braces would make a null
    // value instead of an empty object.
    const Case cases[] = {
        {{{"settings", "missing.txt"}}, "settings 'missing.txt' is no file in the working folder"},
        {{{"settings", "../good.txt"}}, "is outside the working folder"},
        {{{"settings", "good.txt"}, {"results", "/tmp/results.txt"}}, "is outside the working folder"},
        {{{"settings", "good.txt"}, {"window", "round"}}, "window: 'round'"},
        {{{"settings", "bad.txt"}}, "settings 'bad.txt': "},
        {{{"settings", "away.txt"}}, "the settings' File path '../elsewhere' is outside"},
        {json::object(), "settings: missing"},
    };
    const int before = jobsRun();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.dump());
        const Reply r = post("/api/test", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body["error"].get<std::string>().find(c.message), std::string::npos)
            << r.body["error"];
    }
    // All seven requests, the unusable resolution among them, were turned down without starting a
    // job.
    EXPECT_EQ(jobsRun(), before);
}

// ---- one job at a time -----------------------------------------------------------

TEST_F(ServeFixture, ABenchRequestWhileAJobRunsGets409WithWhatRuns) {
    // Takes the bench without doing any work on it, so the test itself decides how long the bench
    // stays busy.
    auto hold = server->api().jobs().hold("capture", {{"samples", 42}});
    ASSERT_TRUE(hold);
    for (const char *path : {"/api/search", "/api/registers/read-all", "/api/capture", "/api/info"}) {
        SCOPED_TRACE(path);
        // The capture needs a valid body: its fields are checked before the bench is asked for,
        // and an empty one would give 400 instead of 409.
        const Reply r = post(path, std::string(path) == "/api/capture"
                                       ? json{{"samples", 64}, {"fs_hz", 1e7}}
                                       : json::object());
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(r.body["running"]["kind"], "capture");
        EXPECT_EQ(r.body["running"]["detail"]["samples"], 42);
        EXPECT_EQ(r.body["error"], "the bench is busy: capture is running");
    }
    // What needs no bench still answers.
    EXPECT_EQ(get("/api/state").body["running"]["kind"], "capture");
    // Assigning an empty handle releases the bench, and the next request has to find it free.
    hold = {};
    EXPECT_EQ(post("/api/search").status, 200);
}

TEST_F(ServeFixture, AWorkerJobHoldsTheBenchUntilItEndsAndCanBeCancelled) {
    // Lets the test go on only when the worker is known to be running and has reported its
    // progress.
    std::latch running(1);
    auto started = server->api().jobs().start("flash", {}, [&](JobContext &job) {
        // Comes before count_down, because the 409 below is expected to show this phase and count.
        // In the other order a request could arrive before the progress was set.
        job.progress(1, 10, "pages", "programming");
        running.count_down();
        while (!job.cancelRequested()) std::this_thread::yield();
        return json{{"ok", false}, {"cancelled", true}};
    });
    ASSERT_TRUE(started);
    running.wait();
    const Reply busy = post("/api/flash", {{"image", "x.bin"}, {"confirm", true}});
    // The image is checked first: a missing file is still a 400.
    EXPECT_EQ(busy.status, 400);
    writeFile("x.bin", "x");
    // The same request as before. With the image now present it passes the file check and meets
    // the busy bench.
    const Reply second = post("/api/flash", {{"image", "x.bin"}, {"confirm", true}});
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body["running"]["phase"], "programming");
    EXPECT_EQ(second.body["running"]["done"], 1);
    EXPECT_EQ(post("/api/registers/read-all").status, 409);

    const Reply cancel = post("/api/job/cancel");
    EXPECT_EQ(cancel.body["cancelled"], true);
    EXPECT_EQ(finishedJob()["state"], "cancelled");
    // Cancelling when nothing runs is no error; the reply just says that nothing was cancelled.
    EXPECT_EQ(post("/api/job/cancel").body["cancelled"], false);
    // The bench is free again once the worker has ended.
    EXPECT_EQ(post("/api/registers/read-all").status, 200);
}

TEST_F(ServeFixture, AJobThatCannotStopEarlyRefusesCancel) {
    // A capture, a register read: held for the request, with nothing to ask.
    auto hold = server->api().jobs().hold("capture");
    ASSERT_TRUE(hold);
    // The reply has to say false rather than promise a stop that cannot happen. The hold is still
    // in place at this point and is released on the next line.
    EXPECT_EQ(post("/api/job/cancel").body["cancelled"], false);
    hold = {};
    EXPECT_EQ(post("/api/search").status, 200);
}

// ---- results files ---------------------------------------------------------------

TEST_F(ServeFixture, ResultsFileAsTableAndCsv) {
    // The braces set the remaining figures to zero, which is why Vin appears as 0.00 in the CSV
    // line below.
    FFTResults row{};
    row.Fin = 1.5;
    row.Fs = 10;
    row.ENOB = 11.25;
    const std::string file = (dir.path() / "results.txt").string();
    // The comma in the name and the quotes in the line header are there to test how both are kept
    // apart in the table and quoted in the CSV.
    ASSERT_EQ(omraStoreResultsToFile(file.c_str(), "dut,1", 1, "run \"A\"", &row), 0);
    ASSERT_EQ(omraStoreResultsToFile(file.c_str(), "dut2", 0, "", &row), 0);

    const Reply t = get("/api/results?file=results.txt");
    ASSERT_EQ(t.status, 200) << t.text;
    EXPECT_EQ(t.body["columns"][0], "Line header");
    EXPECT_EQ(t.body["columns"][2], "Fin (MHz)");
    EXPECT_EQ(t.body["columns"][5], "ENOB");
    ASSERT_EQ(t.body["rows"].size(), 2u);
    EXPECT_EQ(t.body["rows"][0][0], "run \"A\"");
    // The comma is part of the name and must not split it into two columns.
    EXPECT_EQ(t.body["rows"][0][1], "dut,1");
    // Figures are passed on as the file's text, with two decimals, and not as numbers.
    EXPECT_EQ(t.body["rows"][0][2], "1.50");
    EXPECT_EQ(t.body["rows"][1][0], "run \"A\"");  // no new header: the last one holds

    const Reply csv = get("/api/results.csv?file=results.txt");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
    EXPECT_NE(csv.headers.find("Content-Disposition")->second.find("results.csv"),
              std::string::npos);
    std::istringstream lines(csv.text);
    std::string header, first;
    // Reading line by line works because no field here contains a line break.
    std::getline(lines, header);
    std::getline(lines, first);
    // Compares the beginning only, so further columns after ENOB do not matter to this test.
    EXPECT_EQ(header.rfind("Line header,Name,Fin (MHz),Fs (MHz),Vin (dBFS),ENOB,", 0), 0u);
    // A field with a comma or a quote is wrapped in quotes and its inner quotes are doubled: run
    // "A" becomes "run ""A""". The plain numbers stay bare.
    EXPECT_EQ(first.rfind("\"run \"\"A\"\"\",\"dut,1\",1.50,10.00,0.00,11.25,", 0), 0u);

    // A results file that does not exist yet reads as an empty table, not as an error, so it can
    // be asked for before the first run.
    EXPECT_EQ(get("/api/results?file=none.txt").body["rows"].size(), 0u);
    EXPECT_EQ(get("/api/results?file=../results.txt").status, 400);
    // %2F decodes to a slash, so the folder check has to work on the decoded path, here an
    // absolute one.
    EXPECT_EQ(get("/api/results.csv?file=%2Fetc%2Fpasswd").status, 400);
    writeFile("notes.txt", "just text\n");
    // In contrast to the missing file above, an existing file that is no results table is refused
    // and not shown as empty.
    EXPECT_EQ(get("/api/results?file=notes.txt").status, 400);
}

// ---- the page ---------------------------------------------------------------------

TEST_F(ServeFixture, ThePageAndItsFilesAreBuiltIn) {
    const auto page = client->Get("/");
    // The client's result is empty when no response arrived, so it is checked before it is
    // dereferenced.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("id=\"capture-btn\""), std::string::npos);
    // DENY tells browsers not to show the page inside a frame of any other page.
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    const auto plots = client->Get("/uPlot.min.js");
    ASSERT_TRUE(plots);
    EXPECT_EQ(plots->status, 200);
    EXPECT_EQ(plots->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(plots->body.find("uPlot"), std::string::npos);
    EXPECT_EQ(get("/nothing").status, 404);
    EXPECT_EQ(get("/api/nothing").status, 404);
}

// ---- who may call -------------------------------------------------------------------

TEST_F(ServeFixture, HostAndOriginMustBeTheServersOwn) {
    // The port is asked from the running server, since the accepted Host and Origin values contain
    // it.
    const std::string port = std::to_string(server->port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // All requests go to the same server and differ in their headers alone. The scheme of an
    // Origin counts as well as its host and port, hence the refused https case; "null" is what
    // browsers send for a page without an origin of its own.
    const Case cases[] = {
        {{{"Host", "127.0.0.1:" + port}}, 200},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "evil.example:" + port}}, 403},  // a rebound name
        {{{"Host", "127.0.0.1:1"}}, 403},           // another port
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://localhost:" + port}}, 200},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, 403},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "https://127.0.0.1:" + port}}, 403},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}, 403},
    };
    const int before = jobsRun();
    int allowed = 0;
    for (const auto &c : cases) {
        // For the failure message only. The second value is looked at just when there is one,
        // because stepping past the sole header would be invalid.
        SCOPED_TRACE(c.headers.begin()->second + " " +
                     (c.headers.size() > 1 ? std::next(c.headers.begin())->second : ""));
        const Reply r = post("/api/search", json::object(), c.headers);
        EXPECT_EQ(r.status, c.status) << r.text;
        // Adds 1 for an accepted request and 0 otherwise, for the job count checked after the
        // loop.
        allowed += r.status == 200;
        if (c.status == 403) {
            EXPECT_NE(r.body["error"].get<std::string>().find("refused"), std::string::npos);
        }
    }
    // Each accepted search ran exactly one job, and the refused ones ran none.
    EXPECT_EQ(jobsRun(), before + allowed);
}

TEST_F(ServeFixture, ATokenServerRefusesEveryRequestWithoutIt) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    restart("sim", token);
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The wrong tokens are near misses: one has the right length but is shifted by a character,
    // the other is the right token with one character too many. The cookie has to be found behind
    // another one in the same header.
    const Case cases[] = {
        {"/api/state", {}, 401},
        {"/", {}, 401},
        {"/uPlot.min.js", {}, 401},
        {"/api/state", {{"Authorization", "Bearer " + token}}, 200},
        {"/api/state", {{"Authorization", "Bearer " + token.substr(1) + "0"}}, 401},
        {"/api/state", {{"Authorization", "Bearer " + token + "0"}}, 401},
        {"/api/state", {{"X-Omra-Token", token}}, 200},
        // The printed address is the one URL a token may stand in; any
        // other would leave it in logs and the browser's history.
        {"/?token=" + token, {}, 200},
        {"/api/state?token=" + token, {}, 401},
        {"/app.js?token=" + token, {}, 401},
        {"/app.js", {{"Cookie", "other=1; omra_token=" + token}}, 200},
        {"/api/state", {{"Cookie", "omra_token=" + token}}, 200},
        {"/app.js", {{"Cookie", "omra_token=wrong"}}, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(c.path, c.headers).status, c.status);
    }
    // The same rule for POST: refused without the token, accepted with the header or the cookie,
    // and refused with the token in the URL.
    EXPECT_EQ(post("/api/search").status, 401);
    EXPECT_EQ(post("/api/search", json::object(), {{"Authorization", "Bearer " + token}}).status, 200);
    EXPECT_EQ(post("/api/search", json::object(), {{"Cookie", "omra_token=" + token}}).status, 200);
    EXPECT_EQ(post("/api/search?token=" + token).status, 401);
    // The page opened at the printed address hands its files the token.
    const auto page = client->Get(("/?token=" + token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Browsers send this cookie with the page's later requests, which is how its scripts and API
    // calls get through without a token in their URLs. HttpOnly hides it from scripts, and
    // SameSite=Strict keeps it off requests that come from other sites.
    EXPECT_EQ(page->get_header_value("Set-Cookie"),
              "omra_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    // The address the server gives for the page is the one form of URL that was accepted with a
    // token above.
    EXPECT_EQ(server->pageAddress(),
              "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + token);
}

// ---- the checks by themselves --------------------------------------------------------

TEST(ListenAddress, ParsesAndRefuses) {
    struct Case {
        const char *text;
        const char *host;
        int port;
    };
    // Without a port 8080 is taken. Port 0 is allowed and asks the system for a free port. The
    // brackets around an IPv6 address are not part of the host.
    const Case good[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080}, {"0.0.0.0:80", "0.0.0.0", 80},
        {"localhost:9000", "localhost", 9000}, {"[::1]:8081", "::1", 8081},
        {"192.168.1.20", "192.168.1.20", 8080}, {"127.0.0.1:0", "127.0.0.1", 0},
    };
    for (const auto &c : good) {
        SCOPED_TRACE(c.text);
        const ListenAddress a = parseListenAddress(c.text);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
    // Names other than localhost are refused, and so is an IPv6 address without brackets, where
    // the port's colon could not be told from the address's own. 65536 is one more than a port can
    // be.
    for (const char *bad : {"bench.local:8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x",
                            "::1:8080", "[::1", "[nonsense]:80", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseListenAddress(bad), std::invalid_argument);
    }
    EXPECT_TRUE(isLoopback("127.0.0.1"));
    EXPECT_TRUE(isLoopback("127.3.2.1"));
    EXPECT_TRUE(isLoopback("::1"));
    EXPECT_TRUE(isLoopback("localhost"));
    EXPECT_FALSE(isLoopback("0.0.0.0"));
    EXPECT_FALSE(isLoopback("192.168.1.20"));
}

TEST(RequestGuardHosts, AcceptOnlyTheServersOwnAddresses) {
    struct Case {
        const char *listen;
        const char *host;
        bool allowed;
    };
    // A loopback server takes every loopback spelling with its port, in either case; a Host
    // without a port means 80. A server on all interfaces takes numeric addresses but no other
    // names, since a name can be made to point anywhere. The last case shows that IPv6 addresses
    // are compared by value, not by spelling.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1:8080", true},
        {"127.0.0.1:8080", "[::1]:8080", true},
        {"127.0.0.1:8080", "localhost:8080", true},
        {"127.0.0.1:8080", "LOCALHOST:8080", true},
        {"127.0.0.1:8080", "127.0.0.1", false},  // port 80
        {"127.0.0.1:80", "127.0.0.1", true},
        {"127.0.0.1:8080", "192.168.1.20:8080", false},
        {"127.0.0.1:8080", "attacker.example:8080", false},
        {"127.0.0.1:8080", "localhost.attacker.example:8080", false},
        {"127.0.0.1:8080", "", false},
        {"192.168.1.20:8080", "192.168.1.20:8080", true},
        {"192.168.1.20:8080", "192.168.1.21:8080", false},
        {"192.168.1.20:8080", "bench-pc:8080", false},
        {"0.0.0.0:8080", "10.0.0.7:8080", true},
        {"0.0.0.0:8080", "[fe80::1]:8080", true},
        {"0.0.0.0:8080", "bench-pc:8080", false},
        {"[::1]:8080", "[0:0:0:0:0:0:0:1]:8080", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " <- " + c.host);
        // The guard works from the address alone, with no server started. The token is left empty
        // because only hosts and origins are tested.
        RequestGuard guard(parseListenAddress(c.listen), "");
        EXPECT_EQ(guard.hostAllowed(c.host), c.allowed);
        // An http origin with the same host and port has to get the same verdict as the Host
        // header.
        EXPECT_EQ(guard.originAllowed(std::string("http://") + c.host), c.allowed);
    }
}

TEST(WorkFolderPaths, StayInsideTheFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "runs");
    // A link inside the folder that leads out of it: the path "outside/passwd" contains no "..",
    // so checking the text alone would let it through.
    std::filesystem::create_directory_symlink("/etc", dir.path() / "outside");
    const WorkFolder folder(dir.path());
    // resolve returns paths below the resolved folder, so the expected values are built from the
    // resolved root as well.
    const auto root = std::filesystem::canonical(dir.path());
    // The file does not exist, yet the path resolves, so a request can name a file that is still
    // to be written.
    EXPECT_EQ(folder.resolve("results.txt", "f"), root / "results.txt");
    // ".." is no fault in itself; what counts is where the path ends up.
    EXPECT_EQ(folder.resolve("runs/../runs/r.txt", "f"), root / "runs" / "r.txt");
    // An absolute path is accepted when it leads into the folder.
    EXPECT_EQ(folder.resolve((root / "a.txt").string(), "f"), root / "a.txt");
    // The empty path and "." would name the folder itself and not a file in it. The explicit
    // length of 3 keeps the zero byte in the string, which would otherwise end after the "a".
    const std::vector<std::string> bad = {"../x.txt",       "runs/../../x.txt", "/etc/passwd",
                                          "outside/passwd", "",                 ".",
                                          std::string("a\0b", 3),
                                          std::string(300, 'a')};  // longer than a name may be
    for (const std::string &path : bad) {
        SCOPED_TRACE(path);
        // The 300-character name has to end in the same exception type as the rest, not in an
        // error of the filesystem library.
        EXPECT_THROW(folder.resolve(path, "f"), std::invalid_argument);
    }
}

}  // namespace
}  // namespace omra::serve

// The record store on both databases: runs written and read back whole, the
// list's filters, matching runs for comparison, and every fault that must
// leave nothing half-recorded.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "omra/omra.h"
#include "omra/records.hpp"
#include "records/connection.hpp"
#include "store_backends.hpp"

namespace omra::records::test {
namespace {

using RunRecord = omra::records::Run;

RunRow row(int channel, unsigned trial, double sinad) {
    RunRow r;
    r.name = "ADC1_ch" + std::to_string(channel);
    r.channel = channel;
    r.trial = trial;
    r.fsHz = 100e6;
    r.finHz = 10.1e6;
    r.figures[std::size_t(Figure::SinadDbc)] = sinad;
    r.figures[std::size_t(Figure::Enob)] = (sinad - 1.76) / 6.02;
    r.figures[std::size_t(Figure::SfdrDbc)] = sinad + 12;
    r.harmonicsDbc = {-80.5, -92.25};
    return r;
}

RunRecord testRun(const std::string &part, std::vector<double> sinads, std::string startedAt = {}) {
    RunRecord run;
    run.kind = RunKind::Test;
    run.part = part;
    run.platform = "sim";
    run.device = "ADC1";
    run.deviceType = 3;
    run.startedAt = std::move(startedAt);
    run.fsHz = 100e6;
    run.finHz = 10e6;
    run.samples = 8192;
    run.trials = unsigned(sinads.size());
    run.window = "blackman-harris-4";
    unsigned trial = 1;
    for (double s : sinads) run.rows.push_back(row(0, trial++, s));
    return run;
}

// Figures equal, NaN to NaN.
void expectSameFigures(const Figures &a, const Figures &b) {
    for (std::size_t i = 0; i < figureCount; ++i) {
        if (std::isnan(a[i])) {
            EXPECT_TRUE(std::isnan(b[i])) << figureNames[i];
        } else {
            EXPECT_DOUBLE_EQ(a[i], b[i]) << figureNames[i];
        }
    }
}

TEST_P(StoreTest, RunComesBackWholeWithItsDataOnlyWhenAsked) {
    Store store = open();
    EXPECT_EQ(store.version(), schemaVersion);
    RunRecord run = testRun("part-17", {61.5, 62.25});
    run.labels = {"lot-B", "70MHz", "lot-B"};
    run.settings = "Resolution\t12\nDevice\tADC1, \"rev\" 2\n";
    run.registerList = "0x01 0x80\n";
    run.registerDigest = sha256Hex(run.registerList);
    run.complete = false;
    run.rows[0].warnings = {"clipped"};
    run.rows[0].figures[std::size_t(Figure::ThdDbc)] = -std::numeric_limits<double>::infinity();
    run.rows[1].point = 4;
    run.rows[1].pointParams = R"({"fin_hz":70000000.0,"level_dbfs":-1.0})";
    run.rows[1].spectrumDbfs = {0.0f, -120.5f, -3.25f};
    run.rows[1].samples = {0, 65535, 2048, 7};

    const std::int64_t id = store.record(run);
    EXPECT_EQ(run.id, id);
    EXPECT_EQ(run.uid.size(), 32u);
    EXPECT_FALSE(run.startedAt.empty());
    EXPECT_FALSE(run.host.empty());

    const RunRecord back = store.get(id);
    EXPECT_EQ(back.uid, run.uid);
    EXPECT_EQ(back.part, "part-17");
    EXPECT_EQ(back.labels, (std::vector<std::string>{"70MHz", "lot-B"}));
    EXPECT_EQ(back.settings, run.settings);
    EXPECT_EQ(back.registerDigest, run.registerDigest);
    EXPECT_FALSE(back.complete);
    EXPECT_EQ(back.deviceType, 3);
    EXPECT_EQ(back.samples, 8192u);
    ASSERT_EQ(back.rows.size(), 2u);
    expectSameFigures(back.rows[0].figures, run.rows[0].figures);
    expectSameFigures(back.rows[1].figures, run.rows[1].figures);
    EXPECT_EQ(back.rows[0].warnings, run.rows[0].warnings);
    EXPECT_EQ(back.rows[0].harmonicsDbc, run.rows[0].harmonicsDbc);
    EXPECT_FALSE(back.rows[0].point);
    EXPECT_EQ(back.rows[1].point, 4u);
    EXPECT_EQ(back.rows[1].pointParams, run.rows[1].pointParams);
    EXPECT_TRUE(back.rows[1].spectrumDbfs.empty()) << "data only when asked";

    const RunRecord withData = store.get(id, true);
    EXPECT_EQ(withData.rows[1].spectrumDbfs, run.rows[1].spectrumDbfs);
    EXPECT_EQ(withData.rows[1].samples, run.rows[1].samples);
    EXPECT_TRUE(withData.rows[0].samples.empty());

    const auto listed = store.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rowCount, 2u);
    EXPECT_EQ(listed[0].labels, back.labels);
    EXPECT_FALSE(listed[0].complete);
}

TEST_P(StoreTest, ListFiltersAndOrdersNewestFirst) {
    Store store = open();
    struct Made {
        const char *part, *label, *platform, *started;
        RunKind kind;
        double sinad;
    };
    const Made made[] = {
        {"p1", "lot-A", "sim", "2026-12-21T09:00:00.000Z", RunKind::Test, 55},
        {"p2", "lot-A", "native", "2026-12-22T23:59:59.999Z", RunKind::Test, 65},
        {"p1", "lot-B", "sim", "2026-12-23T00:00:00.000Z", RunKind::Sweep, 70},
        {"p3", "", "sim", "2026-12-24T12:00:00.000Z", RunKind::Capture, std::nan("")},
    };
    std::vector<std::int64_t> ids;
    for (const Made &m : made) {
        RunRecord run = testRun(m.part, {m.sinad, 50}, m.started);
        run.kind = m.kind;
        run.platform = m.platform;
        if (*m.label) run.labels = {m.label};
        ids.push_back(store.record(run));
    }
    auto only = [](RunFilter f) { return f; };
    RunFilter part, label, platform, kind, since, until, figure, figures, limit, none;
    part.part = "p1";
    label.label = "lot-A";
    platform.platform = "native";
    kind.kind = RunKind::Sweep;
    since.since = "2026-12-22";
    until.until = "2026-12-22";  // the whole day
    figure.figures = {parseFigureCondition("sinad_dbc>=65")};
    figures.figures = {parseFigureCondition("sinad_dbc>60"), parseFigureCondition("sinad_dbc<51")};
    limit.limit = 2;
    none.part = "p9";
    const struct {
        const char *what;
        RunFilter filter;
        std::vector<int> expected;  // indexes into made, newest first
    } cases[] = {
        {"no filter", only({}), {3, 2, 1, 0}},
        {"part", part, {2, 0}},
        {"label", label, {1, 0}},
        {"platform", platform, {1}},
        {"kind", kind, {2}},
        {"since a date", since, {3, 2, 1}},
        {"until a date takes the whole day", until, {1, 0}},
        {"figure on some row", figure, {2, 1}},
        {"every condition, each on some row", figures, {2, 1}},
        {"limit keeps the newest", limit, {3, 2}},
        {"nothing", none, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::int64_t> expected;
        for (int i : c.expected) expected.push_back(ids[std::size_t(i)]);
        std::vector<std::int64_t> got;
        for (const auto &s : store.list(c.filter)) got.push_back(s.id);
        EXPECT_EQ(got, expected) << c.what;
    }
}

TEST_P(StoreTest, RunsAreFoundByIdOrUidPrefix) {
    Store store = open();
    RunRecord a = testRun("p", {60});
    RunRecord b = testRun("p", {61});
    a.uid = "abcdef0011223344556677889900aa01";
    b.uid = "abcdef0111223344556677889900aa02";
    store.record(a);
    store.record(b);
    EXPECT_EQ(store.find(std::to_string(b.id)), b.id);
    EXPECT_EQ(store.find("abcdef00"), a.id);
    EXPECT_EQ(store.find("ABCDEF01"), b.id) << "hex digits in either case";
    for (const char *bad : {"abcdef0", "abc", "999999", "zzzzzzzz", "ffffff", ""}) {
        try {
            store.find(bad);
            ADD_FAILURE() << bad << " found a run";
        } catch (const StoreError &e) {
            EXPECT_EQ(e.status(), OMRA_ERR_NO_RUN) << bad;
        }
    }
    try {
        store.get(b.id + 100);
        ADD_FAILURE() << "a missing run was read";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_NO_RUN);
    }
}

TEST_P(StoreTest, CompareMatchesRowsByChannelTrialAndPoint) {
    Store store = open();
    RunRecord first = testRun("p3", {60, 62});
    RunRecord second = testRun("p17", {63});
    second.rows.push_back(row(1, 1, 58));
    store.record(first);
    store.record(second);
    const RunComparison c = compareRuns(store, {first.id, second.id});
    ASSERT_EQ(c.runs.size(), 2u);
    EXPECT_EQ(c.runs[1].part, "p17");
    ASSERT_EQ(c.lines.size(), 3u);
    const auto sinad = [](const std::optional<Figures> &f) { return (*f)[std::size_t(Figure::SinadDbc)]; };
    EXPECT_EQ(c.lines[0].trial, 1u);
    EXPECT_DOUBLE_EQ(sinad(c.lines[0].figures[0]), 60);
    EXPECT_DOUBLE_EQ(sinad(c.lines[0].figures[1]), 63);
    EXPECT_EQ(c.lines[1].trial, 2u);
    EXPECT_FALSE(c.lines[1].figures[1]) << "the second run has no trial 2";
    EXPECT_EQ(c.lines[2].channel, 1);
    EXPECT_FALSE(c.lines[2].figures[0]);
    const std::string json = comparisonJson(c);
    EXPECT_NE(json.find(R"("sinad_dbc":[60.0,63.0])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("sinad_dbc":[0.0,3.0])"), std::string::npos) << json;
}

TEST_P(StoreTest, OpeningAgainKeepsTheSchemaAndANewerOneIsRefused) {
    { Store first = open(); }
    Store again = open();
    EXPECT_EQ(again.version(), schemaVersion);
    auto db = raw();
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM omra_schema").at(0).at(0).i64(), 1);
    db->query("INSERT INTO omra_schema (version, applied_at) VALUES (?, ?)",
              {std::int64_t(schemaVersion + 1), std::string("2030-01-01T00:00:00.000Z")});
    for (bool readOnly : {false, true}) {
        try {
            StoreOptions options;
            options.readOnly = readOnly;
            open(options);
            ADD_FAILURE() << "a newer schema was opened";
        } catch (const StoreError &e) {
            EXPECT_EQ(e.status(), OMRA_ERR_STORE_SCHEMA);
            EXPECT_NE(std::string(e.what()).find("schema version 2, newer than this omra's 1"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM omra_schema").at(0).at(0).i64(), 2) << "nothing was changed";
}

TEST_P(StoreTest, AFailureWhileRecordingLeavesNothingAndTheStoreWorksOn) {
    Store store = open();
    RunRecord run = testRun("p", std::vector<double>(20, 60.0));
    EXPECT_THROW(store.record(run,
                              [](std::size_t written, std::size_t) {
                                  if (written == 7) throw std::runtime_error("host gave up");
                              }),
                 std::runtime_error);
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(raw()->query("SELECT COUNT(*) FROM omra_rows").at(0).at(0).i64(), 0);
    RunRecord next = testRun("p", {60});
    store.record(next);
    EXPECT_EQ(store.list().size(), 1u);
}

TEST_P(StoreTest, ARunIsRecordedOnceWhateverIsRetried) {
    Store store = open();
    RunRecord run = testRun("p", {60});
    store.record(run);
    const std::string uid = run.uid;
    try {
        store.record(run);  // as a host would retry a commit whose answer it lost
        ADD_FAILURE() << "the run was recorded twice";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("already in the store"), std::string::npos) << e.what();
    }
    EXPECT_EQ(run.uid, uid);
    EXPECT_EQ(store.list().size(), 1u);
}

TEST_P(StoreTest, AKilledRecordingLeavesNothing) {
    { Store created = open(); }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes half a run and dies the hardest way.
        try {
            Store store = open();
            RunRecord run = testRun("killed", std::vector<double>(1000, 60.0));
            store.record(run, [](std::size_t written, std::size_t) {
                if (written == 500) std::raise(SIGKILL);
            });
        } catch (...) {
        }
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child should have been killed mid-run";
    Store store = open();
    EXPECT_TRUE(store.list().empty());
    auto db = raw();
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM omra_rows").at(0).at(0).i64(), 0);
    RunRecord run = testRun("after", {60});
    store.record(run);
    EXPECT_EQ(store.list().size(), 1u);
}

TEST_P(StoreTest, FiguresAndNamesSurviveEveryText) {
    Store store = open();
    RunRecord run = testRun("part \"7\", lot 'x'; DROP TABLE omra_runs;--", {60});
    run.labels = {"ünïcode ☃", "a,b"};
    store.record(run);
    const RunRecord back = store.get(run.id);
    EXPECT_EQ(back.part, run.part);
    EXPECT_EQ(back.labels, (std::vector<std::string>{"a,b", "ünïcode ☃"}));
    RunFilter f;
    f.part = run.part;
    EXPECT_EQ(store.list(f).size(), 1u);
    const std::string csv = runsCsv({back});
    EXPECT_NE(csv.find("\"part \"\"7\"\", lot 'x'; DROP TABLE omra_runs;--\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"a,b;ünïcode ☃\""), std::string::npos) << csv;
}

TEST_P(StoreTest, TheSchemaGoesBesideALabsOwnTables) {
    raw()->exec("CREATE TABLE lab_notes (note TEXT); INSERT INTO lab_notes VALUES ('bench 4 recalibrated')");
    Store store = open();
    EXPECT_EQ(store.version(), schemaVersion);
    EXPECT_EQ(raw()->query("SELECT note FROM lab_notes").at(0).at(0).str(), "bench 4 recalibrated");
}

TEST_P(StoreTest, BenchesRecordingAtOnceLoseNothing) {
    { Store created = open(); }
    constexpr int benches = 3, runsEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int b = 0; b < benches; ++b)
        threads.emplace_back([&, b] {
            try {
                Store store = open();
                for (int r = 0; r < runsEach; ++r) {
                    RunRecord run = testRun("bench" + std::to_string(b), std::vector<double>(20, 60.0 + r));
                    store.record(run);
                }
            } catch (const std::exception &e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures, 0);
    Store store = open();
    EXPECT_EQ(store.list().size(), std::size_t(benches * runsEach));
    EXPECT_EQ(raw()->query("SELECT COUNT(*) FROM omra_rows").at(0).at(0).i64(), benches * runsEach * 20);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql), backendName);

// ---- faults of one database ----------------------------------------------------

class PostgresqlFaults : public StoreTest {};

TEST_P(PostgresqlFaults, AServerThatGoesAwayMidRunIsAClearErrorAndLeavesNothing) {
    Store store = open();
    auto other = raw();
    RunRecord run = testRun("p", std::vector<double>(50, 60.0));
    try {
        store.record(run, [&](std::size_t written, std::size_t) {
            if (written == 10)
                other->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                             "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        });
        ADD_FAILURE() << "the run was recorded without its server";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("the server went away"), std::string::npos) << e.what();
    }
    Store again = open();
    EXPECT_TRUE(again.list().empty());
}

TEST_P(PostgresqlFaults, BenchesStartingAtOnceCreateTheSchemaOnce) {
    std::vector<std::thread> benches;
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i)
        benches.emplace_back([&] {
            Store s = open();
            RunRecord run = testRun("p", {60});
            s.record(run);
            ++opened;
        });
    for (auto &t : benches) t.join();
    EXPECT_EQ(opened, 4);
    EXPECT_EQ(raw()->query("SELECT COUNT(*) FROM omra_schema").at(0).at(0).i64(), 1);
    EXPECT_EQ(open().list().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresqlFaults, ::testing::Values(Backend::Postgresql), backendName);

class SqliteFaults : public StoreTest {};

TEST_P(SqliteFaults, ALockedStoreFailsAfterItsWaitAndReadersNeverWait) {
    Store reader = open();
    RunRecord first = testRun("p", {60});
    reader.record(first);
    auto writer = raw();
    writer->beginWrite();  // another program holds the write lock
    writer->query("INSERT INTO omra_schema (version, applied_at) VALUES (?, ?)",
                  {std::int64_t(1), std::string("x")});
    StoreOptions impatient;
    impatient.lockTimeoutMs = 50;
    Store store = open(impatient);
    RunRecord run = testRun("p", {61});
    try {
        store.record(run);
        ADD_FAILURE() << "a locked store took a run";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("locked by another program"), std::string::npos) << e.what();
    }
    EXPECT_EQ(reader.list().size(), 1u) << "WAL: a reader reads while another writes";
    writer->rollback();
    store.record(run);
    EXPECT_EQ(reader.list().size(), 2u);
}

TEST_P(SqliteFaults, AReadOnlyStoreIsReadButNotWritten) {
    RunRecord run = testRun("p", {60});
    open().record(run);
    Store readOnly = Store::open("file:" + location_ + "?mode=ro");
    EXPECT_EQ(readOnly.list().size(), 1u);
    RunRecord another = testRun("p", {61});
    try {
        readOnly.record(another);
        ADD_FAILURE() << "a read-only store took a run";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    StoreOptions reading;
    reading.readOnly = true;
    try {
        Store::open((dir_ / "missing.sqlite").string(), reading);
        ADD_FAILURE() << "reading created a store";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.sqlite"));
}

TEST_P(SqliteFaults, AFullDiskLeavesNothingOfTheRun) {
    { Store created = open(); }
    auto connection = openSqlite(location_, {});
    // The store may not grow past its present pages plus a few: the disk is full.
    const std::int64_t pages = connection->query("PRAGMA page_count").at(0).at(0).i64();
    connection->query("PRAGMA max_page_count = " + std::to_string(pages + 8));
    Store store(std::move(connection));
    RunRecord big = testRun("p", {60});
    big.rows[0].samples.resize(1 << 20);
    for (std::size_t i = 0; i < big.rows[0].samples.size(); ++i)
        big.rows[0].samples[i] = std::uint16_t(i * 2654435761u >> 7);  // compresses badly
    try {
        store.record(big);
        ADD_FAILURE() << "the run fitted";
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("full"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(store.list().empty());
    RunRecord small = testRun("p", {60});
    store.record(small);
    EXPECT_EQ(store.list().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SqliteFaults, ::testing::Values(Backend::Sqlite), backendName);

// ---- locations -------------------------------------------------------------------

TEST(StoreLocation, PasswordsStayOutOfUrlsAndMessages) {
    for (const char *url : {"postgresql://bench:s3cret@lab-db/runs", "postgres://lab-db/runs?sslmode=require&password=s3cret"}) {
        try {
            Store::open(url);
            ADD_FAILURE() << url;
        } catch (const StoreError &e) {
            EXPECT_EQ(e.status(), OMRA_ERR_STORE_LOCATION);
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("pgpass"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(withoutCredentials("postgresql://u:pw@h:5432/db?password=x&sslmode=require"),
              "postgresql://u:***@h:5432/db?password=***&sslmode=require");
    EXPECT_EQ(withoutCredentials("postgresql://u@h/db"), "postgresql://u@h/db");
    try {
        Store::open("mysql://lab/runs");
        ADD_FAILURE();
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE_LOCATION);
    }
}

TEST(StoreLocation, AnUnreachableServerIsAClearError) {
    if (!postgresqlAvailable()) GTEST_SKIP() << "this build has no PostgreSQL support";
    try {
        Store::open("postgresql:///runs?host=/nonexistent-socket-dir&connect_timeout=2");
        ADD_FAILURE();
    } catch (const StoreError &e) {
        EXPECT_EQ(e.status(), OMRA_ERR_STORE);
        EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
    }
}

TEST(FigureConditions, ParseAsWrittenOrSayWhatIsWrong) {
    const struct {
        const char *text;
        Figure figure;
        Comparison comparison;
        double value;
    } good[] = {
        {"sinad_dbc>=60", Figure::SinadDbc, Comparison::GreaterEqual, 60},
        {"enob<10.5", Figure::Enob, Comparison::Less, 10.5},
        {"thd_dbc<=-70", Figure::ThdDbc, Comparison::LessEqual, -70},
        {"sfdr_dbc>1e2", Figure::SfdrDbc, Comparison::Greater, 100},
        {"nf_dbfs=-120", Figure::NfDbfs, Comparison::Equal, -120},
    };
    for (const auto &g : good) {
        const FigureCondition c = parseFigureCondition(g.text);
        EXPECT_EQ(c.figure, g.figure) << g.text;
        EXPECT_EQ(c.comparison, g.comparison) << g.text;
        EXPECT_DOUBLE_EQ(c.value, g.value) << g.text;
    }
    for (const char *bad : {"sinad_dbc", "snr>60", "enob<", "enob<ten", "enob<10x", ">=5"})
        EXPECT_THROW(parseFigureCondition(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace omra::records::test

// The record store: a run and its rows written in one transaction, lists
// through filters, a run read back.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "omra/omra.h"
#include "omra/records.hpp"
#include "records/connection.hpp"
#include "records/row_data.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace omra::records {
namespace {

std::string hostName() {
    char name[256] = {};
#ifdef _WIN32
    if (const char *n = std::getenv("COMPUTERNAME")) return n;
    return "unknown";
#else
    // The buffer starts zeroed and the call may fill all but its last byte, so the name ends in a
    // null even when it was cut short.
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
#endif
}

// Four random 32-bit values of 8 hex digits each make 32 lower-case digits. Store::find relies on
// the lower case when it matches a prefix.
std::string newUid() {
    std::random_device random;
    char text[33];
    // Each write starts 8 characters after the last and puts its digit string over the null the
    // one before left; size 9 is the 8 digits and the new null, so the last ends at text[32].
    for (int i = 0; i < 4; ++i) std::snprintf(text + 8 * i, 9, "%08x", unsigned(random()));
    return text;
}

// Values that are not finite are stored as null to hold their place, and doubles() makes them NaN
// again: -80.5 and NaN become [-80.5,null].
std::string jsonArray(const std::vector<double> &values) {
    nlohmann::json a = nlohmann::json::array();
    for (double v : values) a.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json());
    return a.dump();
}
std::string jsonArray(const std::vector<std::string> &values) {
    return nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// Text that does not parse gives an empty list instead of an exception, so a damaged column does
// not keep the rest of the run from being read.
std::vector<double> doubles(const std::string &text) {
    std::vector<double> out;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto &v : j) out.push_back(v.is_number() ? v.get<double>() : std::nan(""));
    return out;
}
std::vector<std::string> texts(const std::string &text) {
    std::vector<std::string> out;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto &v : j)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Store::get reads these columns by position and Store::record binds them in this order, so a
// change here has to be made in both. "id" must stay first: the insert cuts off its four
// characters "id, ".
const std::string runColumns =
    "id, uid, kind, status, started_at, finished_at, host, part, platform, device, device_type, "
    "board_identity, library_version, tool_version, settings_path, settings, register_digest, "
    "register_list, fs_hz, fin_hz, samples, trials, analysis_window, coherent, results_path, note";

// The figures' names are the column names too. With 8 columns before them and 4 after, Store::get
// finds figure f at 8 + f and the spur frequency at 8 + figureCount.
std::string rowColumns() {
    std::string s = "seq, name, channel, trial, point, point_params, fs_hz, fin_hz";
    for (auto f : figureNames) s += ", " + std::string(f);
    return s + ", spur_hz, spur_dbc, harmonics, warnings";
}

// placeholders(3) gives "?, ?, ?", and 0 gives an empty text.
std::string placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

// The WHERE clause of a filter, with its parameters.
struct Where {
    std::string sql;
    std::vector<Param> params;
};
// Each condition adds its SQL and its parameter together, so that the question marks and params
// stay in step. The column names come from this code; what the filter holds goes in as parameters,
// apart from the operator, which is chosen from a fixed set.
Where whereOf(const RunFilter &f) {
    Where w;
    // A condition that is always true, so that each further one can start with AND and an empty
    // filter is still valid SQL.
    w.sql = " WHERE 1 = 1";
    auto equal = [&](const char *column, const std::string &value) {
        if (value.empty()) return;
        w.sql += std::string(" AND r.") + column + " = ?";
        w.params.emplace_back(value);
    };
    equal("part", f.part);
    equal("platform", f.platform);
    equal("device", f.device);
    if (f.kind) {
        w.sql += " AND r.kind = ?";
        w.params.emplace_back(std::string(runKindName(*f.kind)));
    }
    if (!f.label.empty()) {
        w.sql += " AND EXISTS (SELECT 1 FROM omra_run_labels l WHERE l.run_id = r.id AND l.label = ?)";
        w.params.emplace_back(f.label);
    }
    // Times are compared as text. That follows time only because utcNow writes fields of fixed
    // width from the year down; since takes in its own moment, until leaves it out.
    if (!f.since.empty()) {
        w.sql += " AND r.started_at >= ?";
        w.params.emplace_back(f.since);
    }
    if (!f.until.empty()) {
        w.sql += " AND r.started_at < ?";
        // A date alone takes in its whole day: '~' sorts after every time on it.
        w.params.emplace_back(f.until.size() == 10 ? f.until + "~" : f.until);
    }
    // Each condition asks for some row that meets it, so two conditions can be met by two
    // different rows of the run. A figure stored as NULL meets none.
    for (const FigureCondition &c : f.figures) {
        const char *op = c.comparison == Comparison::Less           ? "<"
                         : c.comparison == Comparison::LessEqual    ? "<="
                         : c.comparison == Comparison::Greater      ? ">"
                         : c.comparison == Comparison::GreaterEqual ? ">="
                                                                    : "=";
        w.sql += " AND EXISTS (SELECT 1 FROM omra_rows w WHERE w.run_id = r.id AND w." +
                 std::string(figureNames[std::size_t(c.figure)]) + " " + op + " ?)";
        w.params.emplace_back(c.value);
    }
    return w;
}

}  // namespace

// Gives UTC with milliseconds in the fixed-width form YYYY-MM-DDThh:mm:ss.mmmZ, so that sorting
// the text sorts by time, as the filters and the order in Store::list need.
std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return text;
}

Store::Store(std::unique_ptr<Connection> connection, const StoreOptions &options)
    : connection_(std::move(connection)), location_(connection_->location()), readOnly_(options.readOnly) {
    version_ = prepareSchema(*connection_, readOnly_);
}

Store Store::open(const std::string &location, const StoreOptions &options) {
    return Store(openConnection(location, options), options);
}

// Defaulted here, where connection.hpp has made Connection a complete type, because unique_ptr
// needs that to delete it.
Store::Store(Store &&) noexcept = default;
Store &Store::operator=(Store &&) noexcept = default;
Store::~Store() = default;

std::string_view Store::backend() const {
    return connection_->dialect() == Dialect::Sqlite ? "sqlite" : "postgresql";
}

// Fills in the run's missing uid, times and host, then writes the run, its labels, its rows and
// their data in one transaction: either all of it is stored or none. A failure is thrown on after
// the rollback and leaves run.id as it was.
std::int64_t Store::record(Run &run, const RecordProgress &progress) {
    if (readOnly_) throw StoreError(OMRA_ERR_STORE, "run records " + location_ + ": opened for reading only");
    // Given to the run itself, before the transaction: a run recorded again
    // after a failure keeps its uid, so a commit whose answer was lost
    // cannot be recorded twice.
    Run &r = run;
    if (r.uid.empty()) r.uid = newUid();
    if (r.startedAt.empty()) r.startedAt = utcNow();
    if (r.finishedAt.empty()) r.finishedAt = utcNow();
    if (r.host.empty()) r.host = hostName();
    std::int64_t id = 0;
    Connection &c = *connection_;
    // Begins outside the try: if the lock cannot be had, there is no transaction to roll back.
    c.beginWrite();
    try {
        // The 25 values stand in the order of runColumns without its id. RETURNING hands back the
        // id the database chose, which the labels and rows below refer to.
        const Result inserted = c.query(
            "INSERT INTO omra_runs (" + runColumns.substr(4) + ") VALUES (" + placeholders(25) + ") RETURNING id",
            {r.uid, std::string(runKindName(r.kind)), std::string(r.complete ? "complete" : "stopped"), r.startedAt,
             r.finishedAt, r.host, r.part, r.platform, r.device,
             r.deviceType < 0 ? Param{} : Param{std::int64_t(r.deviceType)}, r.boardIdentity, r.libraryVersion,
             r.toolVersion, r.settingsPath, r.settings, r.registerDigest, r.registerList, r.fsHz, r.finHz,
             std::int64_t(r.samples), std::int64_t(r.trials), r.window, std::int64_t(r.coherent), r.resultsPath,
             r.note});
        id = inserted.at(0).at(0).i64();
        std::vector<std::string> labels = r.labels;
        // unique drops only neighbours that are equal, hence the sort; a label given twice is
        // stored once. A copy is sorted, so the caller's labels keep their order.
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        for (const std::string &label : labels)
            c.query("INSERT INTO omra_run_labels (run_id, label) VALUES (?, ?)", {id, label});
        const std::string insertRow =
            "INSERT INTO omra_rows (run_id, " + rowColumns() + ") VALUES (" + placeholders(13 + figureCount) + ")";
        for (std::size_t i = 0; i < r.rows.size(); ++i) {
            const RunRow &row = r.rows[i];
            // These 9 values, the figures and the 4 after them make the 13 + figureCount
            // placeholders, in the order run_id and then rowColumns(). The row's index i is its
            // seq, which ties the row to its data and restores the order on reading.
            std::vector<Param> p = {id,
                                    std::int64_t(i),
                                    row.name,
                                    std::int64_t(row.channel),
                                    std::int64_t(row.trial),
                                    row.point ? Param{std::int64_t(*row.point)} : Param{},
                                    row.pointParams,
                                    row.fsHz,
                                    row.finHz};
            for (double f : row.figures) p.emplace_back(f);
            p.emplace_back(row.spurHz);
            p.emplace_back(row.spurDbc);
            p.emplace_back(jsonArray(row.harmonicsDbc));
            p.emplace_back(jsonArray(row.warnings));
            c.query(insertRow, p);
            const std::string insertData =
                "INSERT INTO omra_row_data (run_id, seq, what, count, data) VALUES (?, ?, ?, ?, ?)";
            if (!row.spectrumDbfs.empty())
                c.query(insertData, {id, std::int64_t(i), std::string("spectrum"),
                                     std::int64_t(row.spectrumDbfs.size()), Blob{packSpectrum(row.spectrumDbfs)}});
            if (!row.samples.empty())
                c.query(insertData, {id, std::int64_t(i), std::string("samples"), std::int64_t(row.samples.size()),
                                     Blob{packSamples(row.samples)}});
            // Called before the commit, so even the last call does not mean the run is stored. If
            // the callback throws, the whole run is rolled back.
            if (progress) progress(i + 1, r.rows.size());
        }
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
    // list, get and find take version 0 as a store that holds nothing. After a first commit it has
    // to change, or this Store would not find the run it has just written.
    if (version_ == 0) version_ = schemaVersion;
    // Set only after the commit, so a run carries an id from here only if it is in the store.
    run.id = id;
    return id;
}

// Gives the newest runs first, with the id deciding between equal times. The runs and their labels
// are read in one transaction, so that a run recorded in between cannot make the two disagree.
std::vector<RunSummary> Store::list(const RunFilter &filter) {
    if (version_ == 0) return {};
    const Where w = whereOf(filter);
    std::string order = " ORDER BY r.started_at DESC, r.id DESC";
    std::vector<Param> params = w.params;
    if (filter.limit) {
        order += " LIMIT ?";
        params.emplace_back(std::int64_t(filter.limit));
    }
    Connection &c = *connection_;
    c.beginRead();
    Result runs, labels;
    try {
        runs = c.query("SELECT r.id, r.uid, r.kind, r.status, r.started_at, r.host, r.part, r.platform, r.device, "
                       "r.fs_hz, r.fin_hz, (SELECT COUNT(*) FROM omra_rows w WHERE w.run_id = r.id) "
                       "FROM omra_runs r" + w.sql + order,
                       params);
        // The subquery repeats the filter, order and limit, so it picks the same runs as the first
        // query and can take the same parameters; with a limit of 10, only those 10 runs' labels
        // are read.
        labels = c.query("SELECT run_id, label FROM omra_run_labels WHERE run_id IN (SELECT r.id FROM omra_runs r" +
                             w.sql + order + ") ORDER BY run_id, label",
                         params);
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
    std::vector<RunSummary> out;
    out.reserve(runs.size());
    for (const ResultRow &row : runs) {
        RunSummary s;
        s.id = row[0].i64();
        s.uid = row[1].str();
        // A kind this code does not know is listed as a test rather than failing the whole list.
        s.kind = parseRunKind(row[2].str()).value_or(RunKind::Test);
        s.complete = row[3].str() == "complete";
        s.startedAt = row[4].str();
        s.host = row[5].str();
        s.part = row[6].str();
        s.platform = row[7].str();
        s.device = row[8].str();
        s.fsHz = row[9].f64();
        s.finHz = row[10].f64();
        s.rowCount = std::uint64_t(row[11].i64());
        out.push_back(std::move(s));
    }
    for (const ResultRow &l : labels) {
        const std::int64_t id = l[0].i64();
        for (RunSummary &s : out)
            if (s.id == id) {
                s.labels.push_back(l[1].str());
                break;
            }
    }
    return out;
}

// Throws OMRA_ERR_NO_RUN when there is no such run. Spectra and samples are read only with
// withData; otherwise those vectors stay empty.
Run Store::get(std::int64_t id, bool withData) {
    auto none = [&] {
        return StoreError(OMRA_ERR_NO_RUN, "run records " + location_ + ": no run " + std::to_string(id));
    };
    if (version_ == 0) throw none();
    Connection &c = *connection_;
    Run run;
    c.beginRead();
    try {
        const Result r = c.query("SELECT " + runColumns + " FROM omra_runs WHERE id = ?", {id});
        // Thrown inside the try on purpose: the catch below ends the read transaction and passes
        // the error on.
        if (r.empty()) throw none();
        const ResultRow &x = r[0];
        run.id = x[0].i64();
        run.uid = x[1].str();
        run.kind = parseRunKind(x[2].str()).value_or(RunKind::Test);
        run.complete = x[3].str() == "complete";
        run.startedAt = x[4].str();
        run.finishedAt = x[5].str();
        run.host = x[6].str();
        run.part = x[7].str();
        run.platform = x[8].str();
        run.device = x[9].str();
        // NULL turns back into -1, the reverse of what record does with a negative type.
        run.deviceType = x[10].isNull() ? -1 : int(x[10].i64());
        run.boardIdentity = x[11].str();
        run.libraryVersion = x[12].str();
        run.toolVersion = x[13].str();
        run.settingsPath = x[14].str();
        run.settings = x[15].str();
        run.registerDigest = x[16].str();
        run.registerList = x[17].str();
        run.fsHz = x[18].f64();
        run.finHz = x[19].f64();
        run.samples = std::uint32_t(x[20].i64());
        run.trials = std::uint32_t(x[21].i64());
        run.window = x[22].str();
        run.coherent = x[23].i64() != 0;
        run.resultsPath = x[24].str();
        run.note = x[25].str();
        for (const ResultRow &l : c.query("SELECT label FROM omra_run_labels WHERE run_id = ? ORDER BY label", {id}))
            run.labels.push_back(l[0].str());
        const Result rows = c.query("SELECT " + rowColumns() + " FROM omra_rows WHERE run_id = ? ORDER BY seq", {id});
        // The rows come sorted by seq, and record numbers them from 0 without gaps, so a row's
        // place in run.rows equals its seq. The data below is assigned on that basis.
        run.rows.reserve(rows.size());
        for (const ResultRow &y : rows) {
            RunRow row;
            row.name = y[1].str();
            row.channel = int(y[2].i64());
            row.trial = unsigned(y[3].i64());
            if (!y[4].isNull()) row.point = unsigned(y[4].i64());
            row.pointParams = y[5].str();
            row.fsHz = y[6].f64();
            row.finHz = y[7].f64();
            for (std::size_t f = 0; f < figureCount; ++f) row.figures[f] = y[8 + f].f64();
            row.spurHz = y[8 + figureCount].f64();
            row.spurDbc = y[9 + figureCount].f64();
            row.harmonicsDbc = doubles(y[10 + figureCount].str());
            row.warnings = texts(y[11 + figureCount].str());
            run.rows.push_back(std::move(row));
        }
        if (withData) {
            for (const ResultRow &d :
                 c.query("SELECT seq, what, count, data FROM omra_row_data WHERE run_id = ? ORDER BY seq", {id})) {
                const auto seq = std::size_t(d[0].i64());
                // Data whose seq lies past the rows that were read is passed over, as there is no
                // row to hold it.
                if (seq >= run.rows.size()) continue;
                const auto count = std::size_t(d[2].i64());
                // Anything not named "spectrum" is unpacked as samples, so a third kind of data
                // would need its own branch here.
                if (d[1].str() == "spectrum")
                    run.rows[seq].spectrumDbfs = unpackSpectrum(d[3].blob(), count);
                else
                    run.rows[seq].samples = unpackSamples(d[3].blob(), count);
            }
        }
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
    return run;
}

// Accepts a run's id or the start of its uid and returns the id; with no match, or more than one,
// it throws OMRA_ERR_NO_RUN with the reason.
std::int64_t Store::find(std::string_view idOrUid) {
    const std::string key(idOrUid);
    auto none = [&](const std::string &why) {
        return StoreError(OMRA_ERR_NO_RUN, "run records " + location_ + ": " + why);
    };
    if (key.empty()) throw none("no run named");
    if (version_ == 0) throw none("no run " + key + " (the store holds none)");
    // Up to 18 digits always fit in 64 bits, so stoll cannot overflow. Such a key is only tried as
    // an id: "123456" never matches a uid that starts with those digits, but a longer run of
    // digits goes on to the uid search.
    if (std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) && key.size() < 19) {
        const std::int64_t id = std::stoll(key);
        if (!connection_->query("SELECT id FROM omra_runs WHERE id = ?", {id}).empty()) return id;
        throw none("no run " + key);
    }
    // Allowing hex digits only also keeps the LIKE wildcards % and _ out of the pattern below. The
    // cast matters because isxdigit is undefined for negative char values.
    if (key.size() < 6 || !std::all_of(key.begin(), key.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }))
        throw none("'" + key + "' is no run id nor 6 or more hex digits of a uid");
    std::string prefix = key;  // uids are lower-case hex
    for (char &ch : prefix) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // Two rows are enough to tell a unique match from an ambiguous one. "ABCDEF" is searched as
    // "abcdef%".
    const Result r = connection_->query("SELECT id FROM omra_runs WHERE uid LIKE ? ORDER BY id LIMIT 2",
                                        {prefix + "%"});
    if (r.empty()) throw none("no run whose uid starts " + key);
    if (r.size() > 1) throw none("more than one run's uid starts " + key + "; give more digits");
    return r[0][0].i64();
}

}  // namespace omra::records

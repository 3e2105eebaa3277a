/// @file
/// Run records: every capture kept, test and sweep, with its context and its
/// rows, in a database that outlives the results file's text table. One
/// bench keeps them in an SQLite file (`omra-runs.sqlite` in the working
/// folder unless told otherwise); a lab points several benches at one
/// PostgreSQL server with a connection URL.
///
/// Link `omra_records`. A store never prints; failures are StoreError.
///
/// A location names the store:
///
/// | Location | Store |
/// |---|---|
/// | `omra-runs.sqlite`, `/data/runs.sqlite`, any other path | an SQLite file, created on first write |
/// | `file:runs.sqlite?mode=ro` | an SQLite URI (its parameters are SQLite's) |
/// | `postgresql://host/db`, `postgres://…`, `postgresql:///db?host=/run/sock` | a PostgreSQL database over libpq |
///
/// A PostgreSQL URL never carries a password: libpq takes it, and TLS
/// settings, from PGPASSWORD/PGPASSFILE (`~/.pgpass`), PGSERVICE
/// (`~/.pg_service.conf`) and the other PG* variables, so that it shows in no
/// process list and no log. Messages name the location without credentials.
///
/// Schema (version 1; tables carry the prefix `omra_`, so a lab's database
/// can hold other things beside them):
///
/// | Table | Holds |
/// |---|---|
/// | `omra_schema` | one line per schema version applied: `version`, `applied_at` |
/// | `omra_runs` | one line per run: `id`, `uid` (128-bit random hex, unique across stores), `kind` (capture, test, sweep), `status` (complete, stopped), `started_at`, `finished_at` (ISO 8601 UTC), `host`, `part`, `platform`, `device`, `device_type`, `board_identity`, `library_version`, `tool_version`, `settings_path`, `settings` (the settings file's or sweep plan's text), `register_digest` (SHA-256 of the register list or map), `register_list`, `fs_hz`, `fin_hz`, `samples`, `trials`, `analysis_window`, `coherent`, `results_path`, `note` |
/// | `omra_run_labels` | `run_id`, `label`: the user's labels of a run |
/// | `omra_rows` | one line per results row: `run_id`, `seq` (0..), `name`, `channel`, `trial` (0: the average of the trials), `point` (a sweep's point index), `point_params` (its parameters as a JSON object), `fs_hz`, `fin_hz`, the figures (`vin_dbfs` … `nf_dbfs`, see figureNames), `spur_hz`, `spur_dbc`, `harmonics` (JSON array of H2..HK in dBc), `warnings` (JSON array of texts) |
/// | `omra_row_data` | `run_id`, `seq`, `what` (spectrum: float32 dBFS per bin; samples: uint16 codes), `count`, `data` (zlib-compressed little-endian values) |
///
/// A run is written in one transaction: a run that fails or is killed while
/// it is written leaves nothing behind. SQLite runs in WAL mode, so readers
/// (the bench page) read while a test writes. A store of a newer schema than
/// this build's is refused (StoreError with OMRA_ERR_STORE_SCHEMA); an older
/// one is migrated on opening, one version at a time, in one transaction.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace omra::records {

/// The schema version this build writes and reads.
inline constexpr int schemaVersion = 1;

/// A store that cannot do what was asked: `status` is OMRA_ERR_STORE (cannot
/// open, locked, read-only, full, server gone), OMRA_ERR_STORE_SCHEMA,
/// OMRA_ERR_NO_RUN or OMRA_ERR_STORE_LOCATION (omra.h).
class StoreError : public std::runtime_error {
public:
    /// A failure with `status`; `what` is the message for people.
    StoreError(std::int32_t status, const std::string &what) : std::runtime_error(what), status_(status) {}
    /// The status of the failure.
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

/// What a run was.
enum class RunKind { Capture, Test, Sweep };
/// "capture", "test", "sweep".
std::string_view runKindName(RunKind kind);
/// The kind of a name, or none.
std::optional<RunKind> parseRunKind(std::string_view name);

/// The figures of a row, in the order of figureNames.
enum class Figure {
    VinDbfs, Enob, EnobFs, SinadDbc, SnrDbc, SnrDbfs, SfdrDbc, SfdrDbfs, ThdDbc, NfDbfs,
};
/// How many figures a row has.
inline constexpr std::size_t figureCount = 10;
/// The figures' names, as columns, filters and exports spell them.
inline constexpr std::array<std::string_view, figureCount> figureNames = {
    "vin_dbfs", "enob", "enob_fs", "sinad_dbc", "snr_dbc", "snr_dbfs",
    "sfdr_dbc", "sfdr_dbfs", "thd_dbc", "nf_dbfs"};
/// The figure a name names, or none.
std::optional<Figure> parseFigure(std::string_view name);

/// A row's figures; NaN where a figure was not measured.
using Figures = std::array<double, figureCount>;
/// Figures that are all NaN.
inline Figures noFigures() {
    Figures f;
    f.fill(std::numeric_limits<double>::quiet_NaN());
    return f;
}

/// One results row of a run.
struct RunRow {
    std::string name;    ///< the row name (the device, "_ch0"/"_ch1" when both channels)
    int channel = 0;     ///< the converter channel
    unsigned trial = 0;  ///< 1.., or 0 for the average of the trials
    std::optional<unsigned> point;  ///< a sweep's point index
    std::string pointParams;  ///< the point's parameters as a JSON object ("" when none)
    double fsHz = std::numeric_limits<double>::quiet_NaN();   ///< the rate analysed at
    double finHz = std::numeric_limits<double>::quiet_NaN();  ///< the measured input frequency
    Figures figures = noFigures();  ///< the row's figures
    double spurHz = std::numeric_limits<double>::quiet_NaN();   ///< the worst spur's frequency
    double spurDbc = std::numeric_limits<double>::quiet_NaN();  ///< its level
    std::vector<double> harmonicsDbc;  ///< H2..HK
    std::vector<std::string> warnings;  ///< the analysis' warnings, as text
    std::vector<float> spectrumDbfs;    ///< the spectrum, kept when not empty
    std::vector<std::uint16_t> samples;  ///< the capture's codes, kept when not empty

    /// A figure of the row.
    double figure(Figure f) const { return figures[std::size_t(f)]; }
};

/// One run and its context.
struct Run {
    std::int64_t id = 0;   ///< the store's number of the run, set when recorded
    std::string uid;       ///< unique across stores; made when recording when empty
    RunKind kind = RunKind::Test;  ///< what it was
    bool complete = true;  ///< false: stopped before its plan's end (status "stopped")
    std::string startedAt;   ///< ISO 8601 UTC; now when recording when empty
    std::string finishedAt;  ///< ISO 8601 UTC; now when recording when empty
    std::string host;        ///< the computer; this one's name when empty
    std::string part;        ///< the user's id of the part under test
    std::vector<std::string> labels;  ///< the user's labels
    std::string platform;    ///< the platform the run used (native, sim, ftdi, ...)
    std::string device;      ///< the settings' device name
    int deviceType = -1;     ///< the device-type code the captures used; -1: none
    std::string boardIdentity;   ///< the capture board's identity text
    std::string libraryVersion;  ///< the library's version
    std::string toolVersion;     ///< the host's name and version ("omra 1.1.0")
    std::string settingsPath;    ///< the settings file or sweep plan, as given
    std::string settings;        ///< its text
    std::string registerDigest;  ///< SHA-256 (hex) of the register list or map, "" when none
    std::string registerList;    ///< the register list's text, "" when none
    double fsHz = std::numeric_limits<double>::quiet_NaN();   ///< the sampling rate
    double finHz = std::numeric_limits<double>::quiet_NaN();  ///< the input frequency
    std::uint32_t samples = 0;  ///< sample pairs per capture
    std::uint32_t trials = 0;   ///< the plan's captures
    std::string window;         ///< the window's name
    bool coherent = false;      ///< analysed at coherent frequencies
    std::string resultsPath;    ///< the results file the rows also went to
    std::string note;           ///< free text
    std::vector<RunRow> rows;   ///< the rows, in order
};

/// A run as a list shows it.
struct RunSummary {
    std::int64_t id = 0;     ///< the store's number
    std::string uid;         ///< unique across stores
    RunKind kind = RunKind::Test;  ///< what it was
    bool complete = true;    ///< not stopped early
    std::string startedAt;   ///< ISO 8601 UTC
    std::string host;        ///< the computer
    std::string part;        ///< the part's id
    std::vector<std::string> labels;  ///< the labels
    std::string platform;    ///< the platform
    std::string device;      ///< the device name
    double fsHz = std::numeric_limits<double>::quiet_NaN();   ///< the sampling rate
    double finHz = std::numeric_limits<double>::quiet_NaN();  ///< the input frequency
    std::uint64_t rowCount = 0;  ///< rows recorded
};

/// A comparison in a list filter.
enum class Comparison { Less, LessEqual, Greater, GreaterEqual, Equal };

/// A figure threshold: a run matches when any of its rows meets it.
struct FigureCondition {
    Figure figure = Figure::SinadDbc;  ///< the figure
    Comparison comparison = Comparison::GreaterEqual;  ///< how
    double value = 0;  ///< against what
};
/// "sinad_dbc>=60", "enob<10", "sfdr_dbc=80". @throws std::invalid_argument
FigureCondition parseFigureCondition(std::string_view text);

/// Which runs a list shows; empty members do not filter.
struct RunFilter {
    std::string part;      ///< exactly this part
    std::string label;     ///< runs carrying this label
    std::string platform;  ///< exactly this platform
    std::string device;    ///< exactly this device name
    std::optional<RunKind> kind;  ///< only this kind
    std::string since;     ///< started at or after (ISO 8601 date or time, UTC)
    std::string until;     ///< started before (a date alone: the whole day included)
    std::vector<FigureCondition> figures;  ///< every condition holds (each on some row)
    std::size_t limit = 0;  ///< the newest this many; 0: all
};

/// What a recording reports as it writes rows (rows written, rows in all).
using RecordProgress = std::function<void(std::size_t written, std::size_t total)>;

/// How a store is opened.
struct StoreOptions {
    /// How long a write waits for another writer's lock (SQLite) before it
    /// fails as locked.
    unsigned lockTimeoutMs = 5000;
    /// Open for reading only: an SQLite file that does not exist is an error
    /// rather than created, and nothing is migrated.
    bool readOnly = false;
};

class Connection;

/// An open record store.
class Store {
public:
    /// Opens the store at `location` (a path, an SQLite URI or a PostgreSQL
    /// URL), creating its schema on first use. @throws StoreError
    static Store open(const std::string &location, const StoreOptions &options = {});

    /// Takes over another store's connection.
    Store(Store &&) noexcept;
    /// Takes over another store's connection, closing this one's.
    Store &operator=(Store &&) noexcept;
    /// Closes the connection.
    ~Store();

    /// The location without credentials, as messages name it.
    const std::string &location() const { return location_; }
    /// "sqlite" or "postgresql".
    std::string_view backend() const;
    /// The schema version of the store (0: nothing recorded yet, read only).
    int version() const { return version_; }

    /// Writes a run and its rows in one transaction and returns its id (also
    /// set in `run`, with the uid and times it was given). @throws StoreError,
    /// after which nothing of the run is in the store.
    std::int64_t record(Run &run, const RecordProgress &progress = {});

    /// The runs a filter lets through, newest first. @throws StoreError
    std::vector<RunSummary> list(const RunFilter &filter = {});

    /// One run with its rows; spectra and samples only `withData`.
    /// @throws StoreError (OMRA_ERR_NO_RUN when there is none)
    Run get(std::int64_t id, bool withData = false);

    /// The id of a run named by its id or by a unique prefix of its uid (at
    /// least 6 characters). @throws StoreError (OMRA_ERR_NO_RUN)
    std::int64_t find(std::string_view idOrUid);

    /// For the tests and the benchmarks: the store over a connection.
    explicit Store(std::unique_ptr<Connection> connection, const StoreOptions &options = {});

private:
    std::unique_ptr<Connection> connection_;
    std::string location_;
    int version_ = 0;
    bool readOnly_ = false;
};

/// The store a host uses when the user names none: OMRA_STORE, else
/// `omra-runs.sqlite` in the working folder.
std::string defaultStoreLocation();

/// Whether this build can open PostgreSQL URLs.
bool postgresqlAvailable();

/// Whether a location names a PostgreSQL database.
bool isPostgresqlLocation(std::string_view location);

// ---- reading records back ------------------------------------------------------

/// The rows of several runs side by side, matched by channel, trial and
/// sweep point; differences are against the first run.
struct RunComparison {
    /// One matched row.
    struct Line {
        int channel = 0;     ///< the converter channel
        unsigned trial = 0;  ///< 0: the average
        std::optional<unsigned> point;  ///< the sweep point
        std::vector<std::optional<Figures>> figures;  ///< per run, none where it has no such row
    };
    std::vector<Run> runs;    ///< the runs compared, without their data
    std::vector<Line> lines;  ///< the matched rows, in the first run's order, then the others'
};
/// Compares runs. @throws StoreError
RunComparison compareRuns(Store &store, const std::vector<std::int64_t> &ids);

/// The runs' rows as CSV: a header line, then a line per row with the run's
/// context and the row's figures.
std::string runsCsv(const std::vector<Run> &runs);

/// A run as JSON (an object; the rows' data as arrays when kept).
std::string runJson(const Run &run);
/// A run from the JSON runJson writes (members missing keep their
/// defaults; id and uid are ignored when recording). @throws std::invalid_argument
Run runFromJson(std::string_view json);
/// A filter from a JSON object with any of "part", "label", "platform",
/// "device", "kind", "since", "until" (texts), "figures" (conditions as
/// parseFigureCondition reads them) and "limit". @throws std::invalid_argument
RunFilter filterFromJson(std::string_view json);
/// A summary as JSON (an object).
std::string summaryJson(const RunSummary &summary);
/// Summaries as JSON (an array of summaryJson's objects).
std::string summariesJson(const std::vector<RunSummary> &summaries);
/// Runs as JSON (an array of runJson's objects).
std::string runsJson(const std::vector<Run> &runs);
/// A comparison as JSON (an object with "runs" and "lines").
std::string comparisonJson(const RunComparison &comparison);

/// The current time as ISO 8601 UTC with milliseconds.
std::string utcNow();
/// SHA-256 of bytes, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace omra::records

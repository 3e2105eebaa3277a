/// @file
/// The bench's files read back, and captures written in the forms the lab's
/// other tools read: sample files (the library's one code per line, a column
/// of a CSV table, a numpy `.npy` array, raw little-endian 16-bit words) and
/// the results file, with its tidy export. Written beside the writers the
/// exports use, so that a file comes back exactly as it was written.
///
/// Link `omra_static` (CMake: omra::static). Failures are FileError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "omra/omra.h"

namespace omra {

/// A file that cannot be read as what it should hold: `status` is the errno
/// of an opening that failed, or OMRA_ERR_SAMPLE_FILE for its contents;
/// `line` the line at fault (1..), 0 when none is.
class FileError : public std::runtime_error {
public:
    /// A failure of `path` at `line` with `status`; `what` is the message for people.
    FileError(std::int32_t status, std::string path, std::size_t line, const std::string &what)
        : std::runtime_error(what), status_(status), path_(std::move(path)), line_(line) {}
    /// errno of the opening, or OMRA_ERR_SAMPLE_FILE.
    std::int32_t status() const noexcept { return status_; }
    /// The file.
    const std::string &path() const noexcept { return path_; }
    /// The line at fault, 1.., or 0.
    std::size_t line() const noexcept { return line_; }

private:
    std::int32_t status_;
    std::string path_;
    std::size_t line_;
};

// ---- sample files ----------------------------------------------------------------

/// What a sample file holds, as readSamples found it.
struct SampleFileContents {
    std::vector<std::uint16_t> codes;  ///< the codes, in file order
    std::string format;  ///< "text" (one value a line), "csv" (a column of a table) or "npy"
    std::size_t headerLines = 0;   ///< leading header lines skipped (0 or 1)
    std::size_t commentLines = 0;  ///< lines starting with '#' skipped
    std::string column;  ///< the column read: its name from the header, else its index

    /// The line of the file that holds code `index` (0..), or 0 for a .npy
    /// file, whose codes are elements, not lines.
    std::size_t lineOf(std::size_t index) const;

    /// Where the codes' lines start anew after skipped ones: (first code, its
    /// line), in order; empty for a .npy file.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
};

/// Reads the codes of a sample file, whatever of these forms it has:
///
/// - text, one value per line (what omraStoreAcquisitionDataToFile writes),
///   blank lines allowed only at the end;
/// - a table of values separated by commas or tabs (CSV), one column of it
///   read: `column` is its index counted from 0 (as numpy's `usecols`) or
///   its name in the header; empty when the table has one column;
/// - a numpy `.npy` file (told by its magic bytes) holding a 1-D array, or a
///   2-D one of which `column` picks the column, of any integer dtype or of
///   floats of whole values.
///
/// In a text or CSV file, lines starting with '#' are skipped anywhere, and
/// so is one header line before the first value (a line that holds no
/// number); the counts come back. A value is a code 0..65535: written as an
/// integer or as a float of a whole value (`2048.0`, `2.048e+03`).
/// @throws FileError naming the file, the line and what it expected there
SampleFileContents readSamples(const std::string &path, std::string_view column = {});

/// The forms a capture can be written in.
enum class SampleFileFormat {
    text,  ///< one decimal code per line, as omraStoreAcquisitionDataToFile writes
    csv,   ///< a header line with the channel's name, then one decimal code per line
    npy,   ///< a numpy .npy file of one uint16 array (dtype '<u2')
    bin,   ///< the codes as raw little-endian unsigned 16-bit words, nothing else
};

/// The format of a name ("text", "csv", "npy", "bin"), none for another.
std::optional<SampleFileFormat> parseSampleFileFormat(std::string_view name);

/// Writes one channel's codes in `format` to `out` (in binary mode for npy
/// and bin); `channelName` heads a CSV column. Returns false when writing
/// failed.
bool writeSamples(std::ostream &out, SampleFileFormat format, std::span<const std::uint16_t> codes,
                  std::string_view channelName = "ch0");

/// The same into a file, created or replaced; text and CSV files end their
/// lines as the system's text files do (as the exports' sample files).
/// @throws FileError (errno)
void writeSampleFile(const std::string &path, SampleFileFormat format,
                     std::span<const std::uint16_t> codes, std::string_view channelName = "ch0");

// ---- the results file ------------------------------------------------------------

/// The sixteen figures of a results row, in the file's column order.
inline constexpr std::size_t resultsFigureCount = 16;

/// One row of a results file.
struct ResultsRow {
    std::string lineHeader;  ///< the line header written before this row's run, if any
    std::string name;        ///< the row name
    /// The figures as the file holds them: Fin, Fs (MHz), Vin, ENOB, SINAD_C,
    /// SNR_C, SNR_FS, SFDR_C, SFDR_FS, THD, NF, H2..H6.
    std::array<std::string, resultsFigureCount> fields;
    std::size_t line = 0;    ///< its line in the file
};

/// A results file as omraStoreResultsToFile writes it: the heading of names
/// and units, then the rows, each run's rows after its line header.
struct ResultsFile {
    std::vector<std::string> names;  ///< "Name", "Fin", ..., "H6"
    std::vector<std::string> units;  ///< "", "(MHz)", ..., "(dBc)"
    std::vector<ResultsRow> rows;    ///< in file order
};

/// Reads a results file. A line whose count of tab-separated fields is not
/// the heading's is the line header of the rows that follow.
/// @throws FileError: errno when it cannot be opened, OMRA_ERR_SAMPLE_FILE
/// when its first line is not the heading or a figure is no number
ResultsFile readResultsFile(const std::string &path);

/// A row of the tidy export: one observation with full-precision figures.
struct TidyRow {
    std::size_t row = 0;              ///< 1.., its place in the table
    std::optional<unsigned> trial;    ///< 1.. (0: the average of all trials), when known
    std::optional<int> channel;       ///< the converter channel, when known
    std::string lineHeader;           ///< the run's line header
    std::string name;                 ///< the row name
    std::array<double, resultsFigureCount> figures{};  ///< as in ResultsRow::fields, Fin and Fs in MHz
};

/// The figures of a record in the file's column order (SINAD_C before SNR_C).
std::array<double, resultsFigureCount> resultsFigures(const FFTResults &record);

/// The tidy columns of the figures: "fin_mhz", "fs_mhz", "vin_dbfs", "enob",
/// "sinad_dbc", ..., "h6_dbc".
const std::array<std::string_view, resultsFigureCount> &tidyFigureNames();

/// The rows of a results file as tidy rows, numbered from 1; with `name`,
/// only the rows of that name. @throws FileError for a figure that is no number
std::vector<TidyRow> tidyRows(const ResultsFile &file, std::string_view name = {});

/// Writes tidy rows as CSV: one header row ("row", "trial" and "channel"
/// when the rows know them, "line_header", "name", then tidyFigureNames()),
/// no units row, numbers in full precision ("nan" for a figure not a
/// number). Text fields holding a comma, a quote or a line end are quoted
/// as RFC 4180 does; numpy's genfromtxt(delimiter=",", names=True) reads
/// the rest.
void writeTidyCsv(std::ostream &out, std::span<const TidyRow> rows);

/// Statistics of one figure across trials.
struct FigureStatistics {
    double mean = 0;  ///< the mean
    double min = 0;   ///< the smallest value
    double max = 0;   ///< the largest value
    double std = 0;  ///< the sample standard deviation (n - 1); NaN for one trial
};

/// The statistics of values (at least one): the one computation of them.
FigureStatistics statisticsOf(std::span<const double> values);

/// The statistics of the rows of one name and channel across their trials.
struct TrialStatistics {
    std::string name;             ///< the row name
    std::optional<int> channel;   ///< the converter channel, when the rows know it
    std::size_t trials = 0;       ///< the trials counted
    std::array<FigureStatistics, resultsFigureCount> figures{};  ///< per figure, in ResultsRow::fields' order
};

/// The statistics of rows grouped by name and channel, in the order the
/// groups first appear; rows of trial 0 (averages) are left out.
std::vector<TrialStatistics> trialStatistics(std::span<const TidyRow> rows);

/// Writes statistics as CSV: "name", "channel", "statistic" (mean, min, max,
/// std), "trials", then tidyFigureNames(); four rows per group.
void writeStatisticsCsv(std::ostream &out, std::span<const TrialStatistics> statistics);

}  // namespace omra

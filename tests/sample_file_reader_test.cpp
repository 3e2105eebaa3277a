// Sample files in every form they are read in and written in, and the
// results file with its tidy export: good files give their codes, bad ones
// name the file, the line and what was expected there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/npy_array.hpp"
#include "omra/files.hpp"
#include "omra/omra.h"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using Codes = std::vector<std::uint16_t>;

// Builds a version 1.0 .npy file in memory. shape is the inside of a Python tuple, so a 1-D array
// needs its trailing comma, as in "3,".
std::string npy(const std::string &descr, const std::string &shape, const std::string &data,
                bool fortran = false) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                       ", 'shape': (" + shape + "), }";
    // The 11 is the magic (6), version (2), length field (2) and closing newline (1). A
    // 59-character dict makes 70, so 58 spaces are added and the data starts at byte 128. The
    // outer modulo adds nothing when the size already fits.
    dict.append((64 - (11 + dict.size()) % 64) % 64, ' ');
    dict.push_back('\n');
    std::string out(files::npyMagic);
    out += '\x01';
    // Appended as a char, because a string literal holding only a NUL would append nothing.
    out += '\x00';
    // The header length is two bytes, low byte first, and counts the padding and the newline, so
    // it can only be written after both are in place.
    out += char(dict.size() & 0xFF);
    out += char(dict.size() >> 8);
    return out + dict + data;
}

// Joins the in-memory bytes of the values. Big-endian cases have to spell out their bytes instead.
template <typename T>
std::string raw(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append(reinterpret_cast<const char *>(&v), sizeof v);  // little-endian host
    return out;
}

// An input and everything the reader should report about it. An empty column means that none was
// chosen, and the two counts default to 0 so that most rows can leave them out.
struct Good {
    const char *what;
    std::string bytes;
    std::string column;
    Codes codes;
    std::string format;
    std::size_t headerLines = 0, commentLines = 0;
};

TEST(SampleFileReader, ReadsEachFormItAccepts) {
    TempDir dir;
    // A single column counts as text even with a header, while tabs or commas make it csv. In the
    // 2 by 2 arrays the bytes 1, 2, 3, 4 are the same, but column 1 is 2, 4 row by row and 3, 4 in
    // Fortran order. The big-endian bytes 01 02 give 258. The byte order mark is a separate
    // literal because its last hex escape would otherwise swallow the c of ch0.
    const std::vector<Good> cases{
        {"the exports' text", "0\n65535\n1234\n", "", {0, 65535, 1234}, "text"},
        {"np.savetxt's floats", "2.048000000000000000e+03\n1.000000000000000000e+00\n", "", {2048, 1}, "text"},
        {"a header and comments", "# made by a script\ncode\n5\n# between\n6\n", "", {5, 6}, "text", 1, 2},
        {"a CSV column by index", "t,code\n0.0,10\n1e-7,11\n", "1", {10, 11}, "csv", 1},
        {"a CSV column by name", "t,code\n0.0,10\n1e-7,11\n", "code", {10, 11}, "csv", 1},
        {"quoted CSV names and spaces", "\"a\", \"b\"\r\n1, 2\r\n3, 4\r\n", "b", {2, 4}, "csv", 1},
        {"a tab-separated table", "7\t8\n9\t10\n", "0", {7, 9}, "csv"},
        {"a one-column CSV with a header", "\xEF\xBB\xBF" "ch0\n3\n4\n", "", {3, 4}, "text", 1},
        {"npy uint16", npy("<u2", "3,", raw<std::uint16_t>({1, 2, 65535})), "", {1, 2, 65535}, "npy"},
        {"npy int64", npy("<i8", "2,", raw<std::int64_t>({4095, 0})), "", {4095, 0}, "npy"},
        {"npy big-endian int16", npy(">i2", "2,", std::string("\x01\x02\x00\x03", 4)), "", {258, 3}, "npy"},
        {"npy whole float64", npy("<f8", "2,", raw<double>({2048.0, 7.0})), "", {2048, 7}, "npy"},
        {"npy 2-D, one column", npy("<u2", "2, 2", raw<std::uint16_t>({1, 2, 3, 4})), "1", {2, 4}, "npy"},
        {"npy 2-D in Fortran order", npy("<u2", "2, 2", raw<std::uint16_t>({1, 2, 3, 4}), true), "1", {3, 4},
         "npy"},
    };
    for (const Good &g : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes the file
        // before it is read. Binary mode keeps the \r\n and .npy bytes as given, and the name has
        // no extension, so the format must come from the content.
        std::ofstream(dir.file("in"), std::ios::binary) << g.bytes;
        const SampleFileContents c = readSamples(dir.file("in"), g.column);
        EXPECT_EQ(g.codes, c.codes) << g.what;
        EXPECT_EQ(g.format, c.format) << g.what;
        EXPECT_EQ(g.headerLines, c.headerLines) << g.what;
        EXPECT_EQ(g.commentLines, c.commentLines) << g.what;
    }
}

// An input that must be refused. line counts from 1, and 0 means that the error belongs to no
// single line, as in each .npy case.
struct Bad {
    const char *what;
    std::string bytes;
    std::string column;
    std::string said;  // in the message, after the file's name
    std::size_t line;
};

TEST(SampleFileReader, NamesTheLineAndWhatItExpected) {
    TempDir dir;
    const std::vector<Bad> cases{
        {"a word among codes", "1\n2\nx\n", "", "line 3: expected a code 0..65535, found 'x'", 3},
        {"a fraction", "1\n2.5\n", "", "line 2: expected a code 0..65535, found '2.5' (not a whole number)", 2},
        {"above the range", "65536\n", "", "line 1: expected a code 0..65535, found '65536' (out of range)", 1},
        {"a negative float", "-1.0\n", "", "(out of range)", 1},
        {"two header lines", "a\nb\n1\n", "", "line 2: expected a code", 2},
        {"a blank line between codes", "5\n\n6\n", "", "line 3: expected the end of the file", 3},
        {"several columns, none chosen", "1,2\n", "", "line 1: expected one value, found 2 columns", 1},
        {"a column past the row", "a,b\n1,2\n3\n", "b", "line 3: expected a column 1, found 1 column", 3},
        {"a name the header lacks", "a,b\n1,2\n", "c", "line 1: expected a column named 'c' in the header (a, b)",
         1},
        {"a name without a header", "1,2\n", "b", "expected a header line naming column 'b'", 0},
        {"only a header", "code\n", "", "no codes", 0},
        {"nothing", "", "", "no codes", 0},
        {"npy of strings", npy("<U3", "1,", "abc"), "", "expected an integer or float dtype, not '<U3'", 0},
        {"npy of a 3-D array", npy("<u2", "1, 1, 1", raw<std::uint16_t>({1})), "", "expected a 1-D or 2-D array",
         0},
        {"npy cut short", npy("<u2", "4,", raw<std::uint16_t>({1, 2})), "", "expected 4 elements, found 2", 0},
        {"npy float not whole", npy("<f4", "2,", raw<float>({1.0f, 1.5f})), "",
         "element 1: expected a code 0..65535, found 1.5 (not a whole number)", 0},
        {"npy negative", npy("<i2", "1,", raw<std::int16_t>({-3})), "", "element 0: expected a code", 0},
        {"npy 2-D without a column", npy("<u2", "1, 2", raw<std::uint16_t>({1, 2})), "",
         "expected a 1-D array, found 2 columns", 0},
        {"npy column by name", npy("<u2", "1,", raw<std::uint16_t>({1})), "ch0", "has no column names", 0},
        {"npy header broken", std::string(files::npyMagic) + "\x01", "", "expected a whole .npy header", 0},
    };
    for (const Bad &b : cases) {
        std::ofstream(dir.file("in.txt"), std::ios::binary) << b.bytes;
        try {
            readSamples(dir.file("in.txt"), b.column);
            // Reached only if nothing was thrown. It records a failure without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << b.what << ": accepted";
        } catch (const FileError &e) {
            const std::string what = e.what();
            EXPECT_EQ(OMRA_ERR_SAMPLE_FILE, e.status()) << b.what;
            EXPECT_EQ(b.line, e.line()) << b.what << ": " << what;
            // Position 0 means that the message must begin with the file's path, while the text in
            // said may stand anywhere after it.
            EXPECT_EQ(0u, what.find("sample file " + dir.file("in.txt"))) << what;
            EXPECT_NE(std::string::npos, what.find(b.said)) << b.what << ": " << what;
            // Keeps the name of a C++ header from leaking into the message a user sees.
            EXPECT_EQ(std::string::npos, what.find(".hpp")) << what;
        }
    }
    try {
        readSamples(dir.file("none.txt"));
        ADD_FAILURE();
    } catch (const FileError &e) {
        // A file that cannot be opened reports the system's error number, not
        // OMRA_ERR_SAMPLE_FILE, which stands for bad content.
        EXPECT_EQ(ENOENT, e.status());
    }
}

#ifndef _WIN32
// A folder or a pipe is refused before it is opened: read, it would give no
// codes or block.
TEST(FileReaders, RefuseWhatIsNoRegularFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    // Nothing ever writes to this pipe, so a reader that opened it in the usual way would hang the
    // test instead of failing it.
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe").c_str(), 0600));
    struct Case {
        const char *name;
        int status;
    };
    // A folder has its own status, EISDIR, and the pipe gives EINVAL.
    for (const Case &c : {Case{"folder", EISDIR}, Case{"pipe", EINVAL}}) {
        // Both readers must refuse both kinds, so each pair is tried: 0 is the sample reader and 1
        // the results reader.
        for (int reader = 0; reader < 2; ++reader) {
            try {
                if (reader == 0) readSamples(dir.file(c.name));
                else readResultsFile(dir.file(c.name));
                ADD_FAILURE() << c.name << " read";
            } catch (const FileError &e) {
                EXPECT_EQ(c.status, e.status()) << c.name;
                EXPECT_NE(std::string::npos, std::string(e.what()).find("no regular file")) << e.what();
            }
        }
    }
}
#endif

TEST(SampleFileWriter, EveryFormatReadsBackAsTheCodes) {
    TempDir dir;
    // Includes both ends of the 16-bit range, and 300 last so that sorted output would not pass.
    const Codes codes{0, 1, 2047, 2048, 65535, 300};
    for (const char *name : {"text", "csv", "npy"}) {
        const auto format = parseSampleFileFormat(name);
        ASSERT_TRUE(format) << name;
        writeSampleFile(dir.file(name), *format, codes, "ch1");
        const SampleFileContents c = readSamples(dir.file(name));
        EXPECT_EQ(codes, c.codes) << name;
        // Only csv stores the column name. The other two forms read back as column "0" although
        // ch1 was passed to the writer.
        EXPECT_EQ(std::string(name) == "csv" ? "ch1" : "0", c.column) << name;
    }
    // The text form is the exports' own.
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(dir.file("a").c_str(), dir.file("b").c_str(),
                                                std::uint32_t(codes.size()), codes.data(), codes.data()));
    // Both files are compared byte for byte, in binary mode so that differing line ends would
    // show.
    std::ifstream exported(dir.file("a"), std::ios::binary), written(dir.file("text"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(exported), {}),
              std::string(std::istreambuf_iterator<char>(written), {}));
    // Raw words: little-endian, two bytes a code, nothing else.
    std::ostringstream bin;
    // The bytes of each code differ, so swapped order would be noticed: 0x0102 must come out as 02
    // 01.
    ASSERT_TRUE(writeSamples(bin, SampleFileFormat::bin, Codes{0x0102, 0xFFFE}));
    EXPECT_EQ(std::string("\x02\x01\xFE\xFF", 4), bin.str());
    // The .npy header pads the data to 64 bytes, as numpy does.
    EXPECT_EQ(0u, files::npyUint16Header(5).size() % 64);
    // An unknown format name gives an empty result, not an exception.
    EXPECT_FALSE(parseSampleFileFormat("hex"));
    try {
        writeSampleFile(dir.file("no/such/folder/x"), SampleFileFormat::text, codes);
        ADD_FAILURE();
    } catch (const FileError &e) {
        EXPECT_EQ(ENOENT, e.status());
    }
}

// ---- the results file ------------------------------------------------------------

FFTResults record(double fin, double enob) {
    // Zeroes the figures that are not set below. SINAD_C and SNR_C get different values so that
    // swapped columns can be told apart.
    FFTResults r{};
    r.Fin = fin;
    r.Fs = 10;
    r.ENOB = enob;
    r.SINAD_C = 70;
    r.SNR_C = 71;
    return r;
}

TEST(ResultsFileReader, ReadsWhatTheExportWritesWithItsLineHeaders) {
    TempDir dir;
    const std::string path = dir.file("results.txt");
    const FFTResults a = record(1.000366, 11.5), b = record(2.5, 10.25);
    // Three exports append to one file. The second has a line header, which takes a line of its
    // own, and the empty ones add none.
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "adc", 0, "", &a));
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "adc", 1, "second run, warm", &b));
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "other", 0, "", &b));
    const ResultsFile f = readResultsFile(path);
    // The name column plus 16 figures.
    ASSERT_EQ(17u, f.names.size());
    EXPECT_EQ("(MHz)", f.units[1]);
    ASSERT_EQ(3u, f.rows.size());
    EXPECT_EQ("", f.rows[0].lineHeader);
    EXPECT_EQ("second run, warm", f.rows[1].lineHeader);
    // A line header applies to the rows after it until another one appears, so the third row
    // inherits it although its own export passed an empty one.
    EXPECT_EQ("second run, warm", f.rows[2].lineHeader);
    EXPECT_EQ("1.00", f.rows[0].fields[0]);  // the file keeps two decimals
    EXPECT_EQ("70.00", f.rows[0].fields[4]);  // SINAD_C before SNR_C
    EXPECT_EQ(5u, f.rows[1].line);

    const auto only = tidyRows(f, "adc");
    ASSERT_EQ(2u, only.size());
    EXPECT_EQ(2u, only[1].row);
    // Figures leave out the name, so index 3 is ENOB, after Fin, Fs and Vin.
    EXPECT_DOUBLE_EQ(10.25, only[1].figures[3]);

    std::ostringstream csv;
    writeTidyCsv(csv, only);
    std::istringstream lines(csv.str());
    std::string header, first, second;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(0u, header.find("row,line_header,name,fin_mhz,fs_mhz,vin_dbfs,enob,sinad_dbc,snr_dbc,"));
    // Fin is 1 and not 1.000366 because the export had already rounded it. In the second row the
    // line header is quoted, as it contains a comma.
    EXPECT_EQ(0u, first.find("1,,adc,1,10,0,11.5,70,71,"));
    EXPECT_EQ(0u, second.find("2,\"second run, warm\",adc,2.5,"));

    // An empty file, a header that does not start with Name, and one with most of its columns left
    // out.
    for (const char *bad : {"", "Fin\tFs\n", "Name\tFin\n"}) {
        std::ofstream(dir.file("bad.txt"), std::ios::binary) << bad;
        EXPECT_THROW(readResultsFile(dir.file("bad.txt")), FileError) << bad;
    }
    std::ofstream(dir.file("figure.txt"), std::ios::binary)
        << "Name\tFin\tFs\tVin\tENOB\tSINAD_C\tSNR_C\tSNR_FS\tSFDR_C\tSFDR_FS\tTHD\tNF\tH2\tH3\tH4\tH5\tH6\n\n"
        << "x\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\tbad\t13\t14\t15\t16\n";
    try {
        tidyRows(readResultsFile(dir.file("figure.txt")));
        ADD_FAILURE();
    } catch (const FileError &e) {
        EXPECT_EQ(3u, e.line());
        // The message uses the tidy column name h2_dbc, not the H2 of the file's header.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("h2_dbc, found 'bad'")) << e.what();
    }
}

TEST(TrialStatistics, MeanMinMaxAndSampleDeviationPerNameAndChannel) {
    std::vector<TidyRow> rows;
    // Rows are numbered from 1 in the order added. Only ENOB is set, so the other figures stay 0
    // in each trial.
    auto add = [&](std::string name, int channel, unsigned trial, double enob) {
        TidyRow r;
        r.row = rows.size() + 1;
        r.name = std::move(name);
        r.channel = channel;
        r.trial = trial;
        r.figures[3] = enob;
        rows.push_back(r);
    };
    add("a", 0, 1, 10);
    add("a", 1, 1, 5);
    add("a", 0, 2, 12);
    add("a", 0, 3, 14);
    // Trial 0 has to be left out: with 99 counted in, the mean for channel 0 would be 33.75
    // instead of 12.
    add("a", 0, 0, 99);  // an average row is no trial
    const auto s = trialStatistics(rows);
    // One group for each name and channel pair, in order of first appearance here: channel 0, then
    // channel 1.
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(3u, s[0].trials);
    EXPECT_DOUBLE_EQ(12, s[0].figures[3].mean);
    EXPECT_DOUBLE_EQ(10, s[0].figures[3].min);
    EXPECT_DOUBLE_EQ(14, s[0].figures[3].max);
    // The sample form divides by n - 1: the squared deviations 4, 0 and 4 sum to 8, 8 / 2 is 4,
    // and the root is 2.
    EXPECT_DOUBLE_EQ(2, s[0].figures[3].std);
    // A single trial has no sample deviation, since n - 1 is 0, and NaN says so where 0 would
    // claim perfect agreement.
    EXPECT_TRUE(std::isnan(s[1].figures[3].std));
    std::ostringstream csv;
    writeStatisticsCsv(csv, s);
    // The leading newline ties the match to the start of a line. After the trial count come Fin,
    // Fs, Vin and ENOB: figures that do not vary give 0, and a single trial gives nan throughout.
    EXPECT_NE(std::string::npos, csv.str().find("\na,0,std,3,0,0,0,2,")) << csv.str();
    EXPECT_NE(std::string::npos, csv.str().find("\na,1,std,1,nan,nan,nan,nan,")) << csv.str();
}

}  // namespace
}  // namespace omra::testing

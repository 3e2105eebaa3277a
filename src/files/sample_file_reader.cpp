// Sample files read back: the library's one code per line, a column of a CSV
// table, or a numpy .npy array (omra/files.hpp).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/file.hpp"
#include "files/npy_array.hpp"
#include "files/regular_file.hpp"
#include "omra/files.hpp"

namespace omra {

namespace {

using files::File;

[[noreturn]] void fail(const std::string &path, std::size_t line, const std::string &what) {
    std::string where = "sample file " + path;
    if (line) where += " line " + std::to_string(line);
    throw FileError(OMRA_ERR_SAMPLE_FILE, path, line, where + ": " + what);
}

std::string shown(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::string s(text.substr(0, longest));
    if (text.size() > longest) s += "...";
    return "'" + s + "'";
}

std::string readWhole(const std::string &path) {
    files::refuseIrregular(path, "sample file");
    File f = files::openFile(path.c_str(), "rb");
    if (!f) {
        const Status e = files::openFailureStatus();
        throw FileError(e, path, 0,
                        "sample file " + path + ": " +
                            (e > 0 && e != OMRA_ERR_FAILED ? std::strerror(e) : "cannot open the file"));
    }
    std::string bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.append(buffer, n);
    if (std::ferror(f.get())) {
        const int e = errno ? errno : OMRA_ERR_FAILED;
        throw FileError(e, path, 0, "sample file " + path + ": cannot be read");
    }
    return bytes;
}

// A code from a number: an integer, or a float of a whole value.
enum class Value { code, notANumber, outOfRange, notWhole };

Value parseCode(std::string_view text, std::uint16_t &code) {
    if (text.empty()) return Value::notANumber;
    unsigned long long whole = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (end == text.data() + text.size()) {
        if (ec == std::errc::result_out_of_range || whole > 0xFFFF) return Value::outOfRange;
        if (ec == std::errc()) {
            code = std::uint16_t(whole);
            return Value::code;
        }
    }
    double v = 0;
    auto [fend, fec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (fend != text.data() + text.size() || (fec != std::errc() && fec != std::errc::result_out_of_range))
        return Value::notANumber;
    if (!std::isfinite(v) || fec == std::errc::result_out_of_range) return Value::outOfRange;
    if (v != std::floor(v)) return Value::notWhole;
    if (v < 0 || v > 65535) return Value::outOfRange;
    code = std::uint16_t(v);
    return Value::code;
}

std::string expected(Value v, std::string_view text) {
    switch (v) {
    case Value::outOfRange: return "expected a code 0..65535, found " + shown(text) + " (out of range)";
    case Value::notWhole: return "expected a code 0..65535, found " + shown(text) + " (not a whole number)";
    default: return "expected a code 0..65535, found " + shown(text);
    }
}

// A field that starts with a number is a value, good or bad; a line of none
// is a header.
bool startsWithNumber(std::string_view text) {
    double v;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return end != text.data();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The fields of a table line (the whole line without a delimiter); a field
// in double quotes loses them. `out` is reused from line to line.
void splitFields(std::string_view line, char delimiter, std::vector<std::string_view> &out) {
    out.clear();
    if (!delimiter) {
        out.push_back(line);
        return;
    }
    std::size_t at = 0;
    while (true) {
        const auto next = line.find(delimiter, at);
        std::string_view f = trimmed(line.substr(at, next == std::string_view::npos ? next : next - at));
        if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
        out.push_back(f);
        if (next == std::string_view::npos) return;
        at = next + 1;
    }
}

bool isIndex(std::string_view column, std::size_t &index) {
    const auto [end, ec] = std::from_chars(column.data(), column.data() + column.size(), index);
    return !column.empty() && ec == std::errc() && end == column.data() + column.size();
}

SampleFileContents readTable(const std::string &path, std::string_view bytes, std::string_view column) {
    SampleFileContents out;
    out.format = "text";
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // a UTF-8 byte order mark
    char delimiter = 0;
    bool delimiterChosen = false, dataStarted = false;
    std::vector<std::string> header;
    std::size_t index = 0;
    bool indexKnown = isIndex(column, index);
    std::size_t lineNumber = 0, blankRun = 0;
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto end = bytes.find('\n', at);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            ++blankRun;
            continue;
        }
        if (line.front() == '#') {
            ++out.commentLines;
            continue;
        }
        if (blankRun && dataStarted)
            fail(path, lineNumber, "expected the end of the file after a blank line (blank lines only at the end)");
        blankRun = 0;
        if (!delimiterChosen) {
            delimiterChosen = true;
            if (line.find(',') != std::string_view::npos) delimiter = ',';
            else if (line.find('\t') != std::string_view::npos) delimiter = '\t';
            if (delimiter) out.format = "csv";
        }
        splitFields(line, delimiter, fields);
        if (!dataStarted && header.empty() && out.headerLines == 0) {
            bool anyNumber = false;
            for (auto f : fields) anyNumber = anyNumber || startsWithNumber(f);
            if (!anyNumber) {
                out.headerLines = 1;
                for (auto f : fields) header.emplace_back(f);
                continue;
            }
        }
        if (!dataStarted) {
            dataStarted = true;
            if (!column.empty() && !indexKnown) {
                std::size_t i = 0;
                while (i < header.size() && header[i] != column) ++i;
                if (i == header.size()) {
                    std::string names;
                    for (const auto &h : header) names += (names.empty() ? "" : ", ") + h;
                    fail(path, header.empty() ? 0 : lineNumber - 1,
                         header.empty() ? "expected a header line naming column '" + std::string(column) +
                                              "' (or give its index, from 0)"
                                        : "expected a column named '" + std::string(column) + "' in the header (" +
                                              names + ")");
                }
                index = i;
                indexKnown = true;
            }
            if (column.empty()) {
                if (fields.size() != 1)
                    fail(path, lineNumber,
                         "expected one value, found " + std::to_string(fields.size()) +
                             " columns: choose one by its index (from 0) or its header name");
                index = 0;
            }
            out.column = index < header.size() ? header[index] : std::to_string(index);
        }
        if (index >= fields.size())
            fail(path, lineNumber,
                 "expected a column " + std::to_string(index) + ", found " + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " column" : " columns"));
        std::uint16_t code = 0;
        const Value v = parseCode(fields[index], code);
        if (v != Value::code) fail(path, lineNumber, expected(v, fields[index]));
        const std::size_t k = out.codes.size();
        if (out.runs.empty() || out.runs.back().second + (k - out.runs.back().first) != lineNumber)
            out.runs.emplace_back(k, lineNumber);
        out.codes.push_back(code);
    }
    if (out.codes.empty()) fail(path, 0, "no codes");
    return out;
}

template <typename T>
T loadElement(const char *p, bool bigEndian) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (bigEndian)
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// An element as a number; integers beyond a double's exact range stay out of range.
double elementValue(const char *p, const files::NpyHeader &h) {
    using files::NpyKind;
    const bool be = h.bigEndian;
    if (h.kind == NpyKind::floating)
        return h.itemBytes == 4 ? double(loadElement<float>(p, be)) : loadElement<double>(p, be);
    if (h.kind == NpyKind::signedInteger) {
        switch (h.itemBytes) {
        case 1: return double(loadElement<std::int8_t>(p, be));
        case 2: return double(loadElement<std::int16_t>(p, be));
        case 4: return double(loadElement<std::int32_t>(p, be));
        default: {
            const auto v = loadElement<std::int64_t>(p, be);
            return v < 0 ? -1.0 : v > 65535 ? 65536.0 : double(v);
        }
        }
    }
    switch (h.itemBytes) {
    case 1: return double(loadElement<std::uint8_t>(p, be));
    case 2: return double(loadElement<std::uint16_t>(p, be));
    case 4: return double(loadElement<std::uint32_t>(p, be));
    default: {
        const auto v = loadElement<std::uint64_t>(p, be);
        return v > 65535 ? 65536.0 : double(v);
    }
    }
}

SampleFileContents readNpy(const std::string &path, std::string_view bytes, std::string_view column) {
    files::NpyHeader h;
    std::string error;
    if (!files::parseNpyHeader(bytes, h, error)) fail(path, 0, "expected " + error);
    SampleFileContents out;
    out.format = "npy";
    std::size_t index = 0;
    if (!column.empty() && !isIndex(column, index))
        fail(path, 0, "expected a column index (from 0): a .npy array has no column names, not '" +
                          std::string(column) + "'");
    if (column.empty() && h.columns != 1)
        fail(path, 0, "expected a 1-D array, found " + std::to_string(h.columns) +
                          " columns: choose one by its index (from 0)");
    if (index >= h.columns)
        fail(path, 0, "expected a column " + std::to_string(index) + ", found " + std::to_string(h.columns) +
                          (h.columns == 1 ? " column" : " columns"));
    const std::size_t elements = h.rows * h.columns;
    if (h.columns != 0 && elements / h.columns != h.rows)
        fail(path, 0, "expected an array that fits in memory");
    const std::size_t available = (bytes.size() - h.dataOffset) / h.itemBytes;
    if (available < elements)
        fail(path, 0, "expected " + std::to_string(elements) + " elements, found " + std::to_string(available));
    out.column = std::to_string(index);
    out.codes.reserve(h.rows);
    for (std::size_t r = 0; r < h.rows; ++r) {
        const std::size_t e = h.fortranOrder ? index * h.rows + r : r * h.columns + index;
        const double v = elementValue(bytes.data() + h.dataOffset + e * h.itemBytes, h);
        if (!(v >= 0 && v <= 65535) || v != std::floor(v)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", v);
            fail(path, 0,
                 "element " + std::to_string(r) + ": expected a code 0..65535, found " + text +
                     (std::isfinite(v) && v != std::floor(v) ? " (not a whole number)" : " (out of range)"));
        }
        out.codes.push_back(std::uint16_t(v));
    }
    if (out.codes.empty()) fail(path, 0, "no codes");
    return out;
}

}  // namespace

std::size_t SampleFileContents::lineOf(std::size_t index) const {
    if (runs.empty() || index < runs.front().first) return 0;
    auto after = std::upper_bound(runs.begin(), runs.end(), index,
                                  [](std::size_t i, const auto &run) { return i < run.first; });
    const auto &run = *(after - 1);
    return run.second + (index - run.first);
}

SampleFileContents readSamples(const std::string &path, std::string_view column) {
    const std::string bytes = readWhole(path);
    if (std::string_view(bytes).substr(0, files::npyMagic.size()) == files::npyMagic)
        return readNpy(path, bytes, column);
    return readTable(path, bytes, column);
}

}  // namespace omra

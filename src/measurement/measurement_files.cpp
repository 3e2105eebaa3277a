// The measurement's files, through the exports that own their formats.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "omra/measurement.hpp"

namespace omra::measurement {

namespace {

// The restore export writes up to 49 characters and no terminating zero.
struct TextBuffer {
    char text[64] = {};
    std::string str() const { return std::string(text, strnlen(text, sizeof text)); }
};

std::string errnoText(int e) { return e > 0 ? std::strerror(e) : "cannot open the file"; }

}  // namespace

TestSettings readTestSettings(const std::string &path) {
    TextBuffer device, header, folder, comments;
    std::uint32_t v[11] = {};
    const std::int32_t status = omraRestoreSettingsFromFile(
        path.c_str(), device.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
        &v[9], &v[10], header.text, folder.text, comments.text);
    if (status != 0)
        throw MeasurementError(status, "omraRestoreSettingsFromFile",
                               "settings file " + path + ": " + errnoText(status));
    TestSettings s;
    s.deviceName = device.str();
    s.lineHeader = header.str();
    s.filePath = folder.str();
    s.comments = comments.str();
    std::int32_t *fields[11] = {&s.values.Resolution,    &s.values.Fs,
                                &s.values.Fin,           &s.values.NumberOfSamples,
                                &s.values.DataStream,    &s.values.DataEncoding,
                                &s.values.Coherency,     &s.values.FixedParameter,
                                &s.values.EnableFftAveraging, &s.values.NumberOfTrials,
                                &s.values.StoreToFile};
    for (int i = 0; i < 11; ++i) *fields[i] = std::int32_t(v[i]);
    return s;
}

void writeTestSettings(const std::string &path, const TestSettings &s) {
    const std::int32_t status =
        omraStoreSettingsToFile(path.c_str(), s.deviceName.c_str(), &s.values, s.lineHeader.c_str(),
                                s.filePath.c_str(), s.comments.c_str());
    if (status != 0)
        throw MeasurementError(status, "omraStoreSettingsToFile",
                               "settings file " + path + ": " + errnoText(status));
}

std::vector<std::uint16_t> readSampleFile(const std::string &path) {
    // A folder would read as no codes, a pipe or a device could block.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        const int e = std::filesystem::is_directory(path, ec) ? EISDIR : EINVAL;
        throw MeasurementError(e, "readSampleFile", "sample file " + path + ": no regular file");
    }
    errno = 0;
    // Closed on every way out, a throw from a growing vector included.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                                &std::fclose);
    std::FILE *f = file.get();
    if (!f) {
        const int e = errno ? errno : OMRA_ERR_FAILED;
        throw MeasurementError(e, "readSampleFile", "sample file " + path + ": " + errnoText(e));
    }
    std::vector<std::uint16_t> codes;
    std::string line;
    std::size_t lineNumber = 0, blankRun = 0;
    char buffer[1 << 16];
    auto take = [&](std::string &text) {
        ++lineNumber;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) {
            ++blankRun;
            return true;
        }
        if (blankRun) return false;  // a blank line between codes
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return false;
        codes.push_back(std::uint16_t(value));
        return true;
    };
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        for (std::size_t i = 0; i < n && ok; ++i) {
            if (buffer[i] == '\n') {
                ok = take(line);
                line.clear();
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    if (ok && !line.empty()) ok = take(line);
    if (!ok)
        throw MeasurementError(OMRA_ERR_SAMPLE_FILE, "readSampleFile",
                               "sample file " + path + " line " + std::to_string(lineNumber) +
                                   ": not a code 0..65535");
    if (codes.empty())
        throw MeasurementError(OMRA_ERR_SAMPLE_FILE, "readSampleFile", "sample file " + path + ": no codes");
    return codes;
}

void appendResultsRow(const std::string &path, const std::string &rowName,
                      const std::string &lineHeader, const FFTResults &row) {
    const std::int32_t status = omraStoreResultsToFile(
        path.c_str(), rowName.c_str(), lineHeader.empty() ? 0 : 1, lineHeader.c_str(), &row);
    if (status != 0)
        throw MeasurementError(status, "omraStoreResultsToFile",
                               "results file " + path + ": " + errnoText(status));
}

}  // namespace omra::measurement

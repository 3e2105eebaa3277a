// The measurement's files, through the exports that own their formats.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "omra/files.hpp"
#include "omra/measurement.hpp"

namespace omra::measurement {

namespace {

// The restore export writes up to 49 characters and no terminating zero.
struct TextBuffer {
    // The zero fill supplies the end that the export does not write: after 49 characters the
    // remaining 15 bytes are still zero.
    char text[64] = {};
    // strnlen stops at the size of the array, so even a completely filled buffer is not read past
    // its end.
    std::string str() const { return std::string(text, strnlen(text, sizeof text)); }
};

// A positive status is taken as an errno value and gets the system's text for it. A negative one
// has no such text and gets the fixed wording.
std::string errnoText(int e) { return e > 0 ? std::strerror(e) : "cannot open the file"; }

}  // namespace

// The export fills local buffers, and these are copied into the settings only after status 0, so a
// failed read throws and no half-filled settings reach the caller.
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
    // Pairs the numbers with their fields by position: v[0] is Resolution, v[10] is StoreToFile.
    // The order has to match the output arguments of the call above; two swapped entries would
    // still compile and put values into the wrong settings.
    std::int32_t *fields[11] = {&s.values.Resolution,    &s.values.Fs,
                                &s.values.Fin,           &s.values.NumberOfSamples,
                                &s.values.DataStream,    &s.values.DataEncoding,
                                &s.values.Coherency,     &s.values.FixedParameter,
                                &s.values.EnableFftAveraging, &s.values.NumberOfTrials,
                                &s.values.StoreToFile};
    // The cast brings the unsigned number back to the signed field, so 0xFFFFFFFF becomes -1.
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
    try {
        return readSamples(path).codes;
    } catch (const FileError &e) {
        // Keeps the status and text of the FileError but changes its type, so a caller can catch
        // MeasurementError here as for the other files.
        throw MeasurementError(e.status(), "readSampleFile", e.what());
    }
}

void appendResultsRow(const std::string &path, const std::string &rowName,
                      const std::string &lineHeader, const FFTResults &row) {
    // The flag before the header tells whether there is one: 0 for an empty lineHeader, which is
    // still passed as a valid pointer to an empty string.
    const std::int32_t status = omraStoreResultsToFile(
        path.c_str(), rowName.c_str(), lineHeader.empty() ? 0 : 1, lineHeader.c_str(), &row);
    if (status != 0)
        throw MeasurementError(status, "omraStoreResultsToFile",
                               "results file " + path + ": " + errnoText(status));
}

}  // namespace omra::measurement

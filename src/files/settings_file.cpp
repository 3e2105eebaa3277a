// Writing and reading the test-settings file.
#include "files/settings_file.hpp"

#include <cstdio>
#include <cstring>

#include "files/text_file.hpp"

namespace omra::files {

namespace {

// Labels of lines 2 to 12, each read as "<label>: <number>".
constexpr const char *numberLabels[11] = {
    "Resolution: ",      "Fs: ",
    "Fin: ",             "Number of samples: ",
    "Data stream: ",     "Data encoding: ",
    "Coherency: ",       "Fixed parameter: ",
    "Enable FFT averaging: ", "Number of trials: ",
    "Store to file: ",
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the value starts after the label, matched as the C library's
// scanf matches a format's literal text: a blank in the label stands for
// any run of blanks, none included; null when the label does not match.
const char *afterLabel(const char *line, const char *label) {
    for (; *label != '\0'; ++label) {
        if (isBlank(*label)) {
            while (isBlank(*line)) ++line;
        } else if (*line++ != *label) {
            return nullptr;
        }
    }
    return line;
}

// A signed decimal number, optional leading blanks and sign, kept to 32 bits.
bool parseNumber(const char *text, std::uint32_t *value) {
    while (isBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    std::uint32_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + std::uint32_t(*text - '0');
    *value = negative ? 0u - n : n;
    return true;
}

// Copies the first blank-delimited word after the label, without a zero
// byte. No word, or one too long for the reader's word buffer, copies nothing.
void restoreWord(const char *line, const char *label, char *out) {
    const char *word = afterLabel(line, label);
    if (!word) return;
    while (isBlank(*word)) ++word;
    std::size_t length = 0;
    while (word[length] != '\0' && !isBlank(word[length])) ++length;
    if (length == 0 || length > textWordMax) return;
    std::memcpy(out, word, length);
}

}  // namespace

Status storeSettings(const char *path, const char *deviceName,
                     const StoreSettings &s, const char *lineHeader,
                     const char *filePath, const char *comments) {
    File f = openFile(path, "w");
    if (!f) return openFailureStatus();
    std::FILE *out = f.get();
    std::fprintf(out, "Device: %s\n", deviceName);
    std::fprintf(out, "Resolution: %d bit\n", int(s.Resolution));
    std::fprintf(out, "Fs: %d\n", int(s.Fs));
    std::fprintf(out, "Fin: %d\n", int(s.Fin));
    std::fprintf(out, "Number of samples: %d\n", int(s.NumberOfSamples));
    std::fprintf(out, "Data stream: %d\n", int(s.DataStream));
    std::fprintf(out, "Data encoding: %d\n", int(s.DataEncoding));
    std::fprintf(out, "Coherency: %d\n", int(s.Coherency));
    std::fprintf(out, "Fixed parameter: %d\n", int(s.FixedParameter));
    std::fprintf(out, "Enable FFT averaging: %d\n", int(s.EnableFftAveraging));
    std::fprintf(out, "Number of trials: %d\n", int(s.NumberOfTrials));
    std::fprintf(out, "Store to file: %d\n", int(s.StoreToFile));
    std::fprintf(out, "Line header: %s\n", lineHeader);
    std::fprintf(out, "File path: %s\n", filePath);
    std::fprintf(out, "Comments: %s\n", comments);
    std::fprintf(out, "\n");
    return OMRA_OK;
}

Status restoreSettings(const char *path, const SettingsOutputs &out) {
    File f = openFile(path, "r");
    if (!f) return openFailureStatus();
    char line[lineBufferSize];
    for (int number = 1; std::fgets(line, sizeof line, f.get()); ++number) {
        if (number == 1) {
            restoreWord(line, "Device: ", out.deviceName);
        } else if (number <= 12) {
            std::uint32_t value = 0;
            const char *text = afterLabel(line, numberLabels[number - 2]);
            if (!text || !parseNumber(text, &value)) value = 0;
            *out.numbers[std::size_t(number - 2)] = value;
        } else if (number == 13) {
            restoreWord(line, "Line header: ", out.lineHeader);
        } else if (number == 14) {
            restoreWord(line, "File path: ", out.filePath);
        } else if (number == 15) {
            restoreWord(line, "Comments: ", out.comments);
        }
    }
    return OMRA_OK;
}

}  // namespace omra::files

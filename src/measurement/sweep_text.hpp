// What the sweep's hand-written files share: trimming, splitting, numbers
// with SI suffixes, and the error naming the file and line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace omra::measurement::sweeptext {

std::string trimmed(const std::string &s);
// Splits at `separator`, trimming each piece; empty pieces are kept.
std::vector<std::string> split(const std::string &s, char separator);
// Splits at blanks, dropping empty pieces.
std::vector<std::string> words(const std::string &s);
// "10M" = 1e7, "2.5k", "-3", "1e6"; nothing when it is not a number.
std::optional<double> number(const std::string &text);
// The file's lines without comments: number (1..) and trimmed text, empty ones left out.
struct Line {
    int number;
    std::string text;
};
std::vector<Line> contentLines(const std::string &text);
// OMRA_ERR_SWEEP_PLAN naming `source` and `line`.
[[noreturn]] void bad(const std::string &source, int line, const std::string &why);
// The file's text. @throws MeasurementError with errno
std::string readText(const std::string &path, const std::string &what);

}  // namespace omra::measurement::sweeptext

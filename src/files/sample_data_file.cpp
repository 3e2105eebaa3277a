// Writing sample-data files.
#include "files/sample_data_file.hpp"

#include <vector>

#include "files/decimal_lines.hpp"
#include "files/text_file.hpp"

namespace omra::files {

namespace {

void writeLines(std::FILE *file, const std::uint16_t *samples, std::uint32_t count,
                std::vector<char> &buffer) {
    formatDecimalLines(samples, count, buffer,
                       [file](const char *p, std::size_t n) { std::fwrite(p, 1, n, file); });
}

}  // namespace

Status storeSampleFiles(const char *pathCh0, const char *pathCh1, std::uint32_t count,
                        const std::uint16_t *samplesCh0, const std::uint16_t *samplesCh1) {
    // Made before the first opening, so that no memory means no file touched.
    std::vector<char> buffer(decimalBlockSize);
    {
        File f = openFile(pathCh0, "w");
        if (!f) return openFailureStatus();
        writeLines(f.get(), samplesCh0, count, buffer);
    }
    File f = openFile(pathCh1, "w");
    if (!f) return openFailureStatus();
    writeLines(f.get(), samplesCh1, count, buffer);
    return OMRA_OK;
}

}  // namespace omra::files

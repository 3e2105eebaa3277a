// Writing sample-data files.
#include "files/sample_data_file.hpp"

#include <charconv>
#include <vector>

#include "files/text_file.hpp"

namespace omra::files {

namespace {

// Lines are formatted into large blocks, each written with one call;
// "65535\n" is the longest line.
constexpr std::size_t blockSize = 1024 * 1024;
constexpr std::size_t longestLine = 6;

void writeLines(std::FILE *file, const std::uint16_t *samples, std::uint32_t count,
                std::vector<char> &buffer) {
    char *const block = buffer.data();
    char *const end = block + buffer.size();
    char *p = block;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::size_t(end - p) < longestLine) {
            std::fwrite(block, 1, std::size_t(p - block), file);
            p = block;
        }
        p = std::to_chars(p, end, samples[i]).ptr;
        *p++ = '\n';
    }
    if (p != block) std::fwrite(block, 1, std::size_t(p - block), file);
}

}  // namespace

Status storeSampleFiles(const char *pathCh0, const char *pathCh1, std::uint32_t count,
                        const std::uint16_t *samplesCh0, const std::uint16_t *samplesCh1) {
    // Made before the first opening, so that no memory means no file touched.
    std::vector<char> buffer(blockSize);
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

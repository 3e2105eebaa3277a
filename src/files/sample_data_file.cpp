#include "files/sample_data_file.hpp"

#include <charconv>

#include "files/text_file.hpp"

namespace omra::files {

namespace {

// A block of formatted lines; "65535\n" is the longest line.
constexpr std::size_t blockSize = 64 * 1024;
constexpr std::size_t longestLine = 6;

}  // namespace

void writeSampleLines(std::FILE *file, const std::uint16_t *samples, std::uint32_t count) {
    char block[blockSize];
    char *const end = block + blockSize;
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

std::int32_t storeSampleFiles(const char *pathCh0, const char *pathCh1, std::uint32_t count,
                              const std::uint16_t *samplesCh0, const std::uint16_t *samplesCh1) {
    {
        File f = openFile(pathCh0, "w");
        if (!f) return openFailureStatus();
        writeSampleLines(f.get(), samplesCh0, count);
    }
    File f = openFile(pathCh1, "w");
    if (!f) return openFailureStatus();
    writeSampleLines(f.get(), samplesCh1, count);
    return OMRA_OK;
}

}  // namespace omra::files

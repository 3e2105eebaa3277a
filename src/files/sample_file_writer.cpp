// Captures written in the forms the lab's other tools read (omra/files.hpp):
// decimal text as the exports write it, a one-column CSV, .npy and raw words.
#include <cstring>
#include <fstream>
#include <ostream>
#include <vector>

#include "files/decimal_lines.hpp"
#include "files/npy_array.hpp"
#include "omra/files.hpp"

namespace omra {

std::optional<SampleFileFormat> parseSampleFileFormat(std::string_view name) {
    if (name == "text") return SampleFileFormat::text;
    if (name == "csv") return SampleFileFormat::csv;
    if (name == "npy") return SampleFileFormat::npy;
    if (name == "bin") return SampleFileFormat::bin;
    return std::nullopt;
}

bool writeSamples(std::ostream &out, SampleFileFormat format, std::span<const std::uint16_t> codes,
                  std::string_view channelName) {
    auto sink = [&out](const char *p, std::size_t n) { out.write(p, std::streamsize(n)); };
    std::vector<char> buffer;
    switch (format) {
    case SampleFileFormat::csv:
        out << channelName << '\n';
        [[fallthrough]];
    case SampleFileFormat::text:
        files::formatDecimalLines(codes.data(), codes.size(), buffer, sink);
        break;
    case SampleFileFormat::npy:
        out << files::npyUint16Header(codes.size());
        [[fallthrough]];
    case SampleFileFormat::bin: {
        // Little-endian words whatever the host's order.
        constexpr std::size_t block = 1 << 16;
        buffer.resize(2 * block);
        for (std::size_t at = 0; at < codes.size(); at += block) {
            const std::size_t n = std::min(block, codes.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                buffer[2 * i] = char(codes[at + i] & 0xFF);
                buffer[2 * i + 1] = char(codes[at + i] >> 8);
            }
            sink(buffer.data(), 2 * n);
        }
        break;
    }
    }
    out.flush();
    return bool(out);
}

void writeSampleFile(const std::string &path, SampleFileFormat format, std::span<const std::uint16_t> codes,
                     std::string_view channelName) {
    errno = 0;
    // Text and CSV end their lines as the system's text files do, as the
    // exports' own sample files; .npy and raw words are bytes.
    const bool bytes = format == SampleFileFormat::npy || format == SampleFileFormat::bin;
    std::ofstream out(path, bytes ? std::ios::binary | std::ios::trunc : std::ios::trunc);
    const int opened = errno;
    if (!out || !writeSamples(out, format, codes, channelName)) {
        const int e = errno ? errno : opened ? opened : OMRA_ERR_FAILED;
        throw FileError(e, path, 0,
                        "sample file " + path + ": " + (e != OMRA_ERR_FAILED ? std::strerror(e) : "cannot be written"));
    }
}

}  // namespace omra

// The sample files `omra analyze` reads, in any of their forms (text with a
// header and comments, CSV, .npy). Any bytes as a file: the reader
// gives codes or refuses with the sample-file code, and a file of decimal
// codes 0..65535, one per line, is read as those codes (a file without any
// is refused: there is nothing to analyse). A first byte 0xFF: codes from
// the input, written by the library's writer, come back unchanged from both
// files.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "omra/measurement.hpp"
#include "omra/omra.h"

namespace {

using omra::fuzz::check;
using omra::measurement::MeasurementError;
using omra::measurement::readSampleFile;

// The codes of a file that holds nothing but lines of decimal digits of at
// most 65535, each ended by a newline; false for any other file.
bool plainCodes(const std::uint8_t *data, std::size_t size, std::vector<std::uint16_t> &codes) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 5 || value > 65535) return false;
        } else if (c == '\n' && digits > 0) {
            codes.push_back(std::uint16_t(value));
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    return digits == 0;
}

void readAny(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile file("samples.txt");
    std::vector<std::uint16_t> got;
    bool refused = false;
    try {
        got = readSampleFile(file.write(data, size));
    } catch (const MeasurementError &e) {
        check(e.status() == OMRA_ERR_SAMPLE_FILE, "a file that is there is refused only as a sample file");
        refused = true;
    }
    std::vector<std::uint16_t> codes;
    if (plainCodes(data, size, codes) && !codes.empty()) {
        check(!refused, "a file of codes one per line is read");
        check(got == codes, "a file of codes one per line gives those codes");
    }
}

void roundTrip(omra::fuzz::Input &in) {
    std::size_t size = 0;
    const std::uint8_t *data = in.rest(&size);
    static omra::fuzz::ScratchFile ch0("written-ch0.txt"), ch1("written-ch1.txt");
    std::vector<std::uint16_t> a, b;
    for (std::size_t i = 0; i + 3 < size; i += 4) {
        a.push_back(std::uint16_t(data[i] | data[i + 1] << 8));
        b.push_back(std::uint16_t(data[i + 2] | data[i + 3] << 8));
    }
    if (a.empty()) return;
    check(omraStoreAcquisitionDataToFile(ch0.path(), ch1.path(), std::uint32_t(a.size()), a.data(),
                                         b.data()) == 0,
          "the files are written");
    check(readSampleFile(ch0.path()) == a && readSampleFile(ch1.path()) == b,
          "written codes come back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return omra::fuzz::roundTripOrRead(data, size, roundTrip, readAny);
}

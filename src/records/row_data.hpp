// A row's kept spectrum and samples as compressed bytes: little-endian
// float32 or uint16 values through zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omra::records {

std::string packSpectrum(const std::vector<float> &dbfs);
std::vector<float> unpackSpectrum(const std::string &bytes, std::size_t count);
std::string packSamples(const std::vector<std::uint16_t> &codes);
std::vector<std::uint16_t> unpackSamples(const std::string &bytes, std::size_t count);

}  // namespace omra::records

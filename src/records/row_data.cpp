// A row's kept spectrum and samples, compressed with zlib. Values are
// stored little-endian whatever the host, so a store moves between machines.
#include "records/row_data.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "omra/omra.h"
#include "omra/records.hpp"

namespace omra::records {
namespace {

// Turns vectors of numbers into compressed bytes and back. Packing copies the values, puts them in
// little-endian order and deflates them; unpacking reverses those steps. The element count is not
// part of the bytes, so the caller must keep it and pass it to unpack. Byte order is fixed by
// reversing each element, which works only for the two orders asserted here.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// The uint16 value 0x0102 is stored as the bytes 02 01; a big-endian host reverses each element to
// get there.
template <class T> std::string littleEndian(const std::vector<T> &values) {
    std::string raw(values.size() * sizeof(T), '\0');
    std::memcpy(raw.data(), values.data(), raw.size());
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t i = 0; i < raw.size(); i += sizeof(T)) std::reverse(raw.begin() + i, raw.begin() + i + sizeof(T));
    return raw;
}

std::string deflate(const std::string &raw) {
    // compressBound gives the worst-case size, so the buffer suffices; compress2 then sets size to
    // the bytes used.
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  uLong(raw.size()), 6) != Z_OK)
        throw StoreError(OMRA_ERR_STORE, "run records: cannot compress a row's data (no memory)");
    out.resize(size);
    return out;
}

template <class T> std::vector<T> inflate(const std::string &bytes, std::size_t count) {
    std::vector<T> values(count);
    // Goes in as the buffer's capacity and comes back as the bytes written. Data holding more or
    // fewer values than count is refused as damaged.
    uLongf size = uLongf(count * sizeof(T));
    if (uncompress(reinterpret_cast<Bytef *>(values.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                   uLong(bytes.size())) != Z_OK ||
        size != count * sizeof(T))
        throw StoreError(OMRA_ERR_STORE, "run records: a row's kept data is damaged");
    if constexpr (std::endian::native == std::endian::big) {
        auto *p = reinterpret_cast<unsigned char *>(values.data());
        for (std::size_t i = 0; i < size; i += sizeof(T)) std::reverse(p + i, p + i + sizeof(T));
    }
    return values;
}

}  // namespace

std::string packSpectrum(const std::vector<float> &dbfs) { return deflate(littleEndian(dbfs)); }
std::vector<float> unpackSpectrum(const std::string &bytes, std::size_t count) { return inflate<float>(bytes, count); }
std::string packSamples(const std::vector<std::uint16_t> &codes) { return deflate(littleEndian(codes)); }
std::vector<std::uint16_t> unpackSamples(const std::string &bytes, std::size_t count) {
    return inflate<std::uint16_t>(bytes, count);
}

}  // namespace omra::records

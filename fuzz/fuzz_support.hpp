// What the harnesses share: a property check that stops the run with a
// message, a scratch file holding the input, a reader of the input, and the
// split between a writer's round trip and its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace omra::fuzz {

// A broken property is a finding: report it and stop the way a crash does.
inline void check(bool holds, const char *property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// One file per process, rewritten for every input: the readers take paths.
class ScratchFile {
public:
    explicit ScratchFile(const char *name) {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/omra-fuzz-" + std::to_string(getpid()) +
                "-" + name;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const char *write(const std::uint8_t *data, std::size_t size) {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        check(f != nullptr, "the scratch file can be written");
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
        return path_.c_str();
    }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Takes the input a piece at a time; past its end every piece is 0.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return std::uint16_t(byte() | byte() << 8); }
    std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
    // The rest of the input.
    const std::uint8_t *rest(std::size_t *size) {
        const std::size_t from = at_ < size_ ? at_ : size_;
        at_ = size_;
        *size = size_ - from;
        return data_ + from;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// An input whose first byte is 0xFF drives a round trip through the writer,
// the rest of it choosing what is written; any other goes to the reader as it
// stands.
template <class RoundTrip, class Read>
int roundTripOrRead(const std::uint8_t *data, std::size_t size, RoundTrip roundTrip, Read read) {
    if (size > 0 && data[0] == 0xFF) {
        Input in(data + 1, size - 1);
        roundTrip(in);
    } else {
        read(data, size);
    }
    return 0;
}

}  // namespace omra::fuzz

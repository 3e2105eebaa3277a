// A fresh directory for one test's files, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace omra::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> serial{0};
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name()
                                : std::string("omra");
        for (char &c : name)
            if (c == '/' || c == '\\') c = '_';
        path_ = std::filesystem::temp_directory_path() /
                ("omra-" + std::to_string(std::random_device{}()) + "-" + std::to_string(serial++) + "-" +
                 name);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Changes into a new empty directory for its lifetime.
class ScopedTempDir {
public:
    ScopedTempDir() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    ~ScopedTempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;
    const std::filesystem::path &path() const { return dir_.path(); }

private:
    std::filesystem::path previous_;
    TempDir dir_;
};

// Whole file read as text (the platform's line ends read back as '\n').
inline std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes `text` as a text file.
inline void writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
}

// Files this process holds open, or -1 where the platform cannot tell: a
// call that leaves one open shows up as a higher count afterwards.
inline long openFileCount() {
#ifdef __linux__
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
#else
    return -1;
#endif
}

}  // namespace omra::testing

// The record store's tests run once on SQLite and once on a real PostgreSQL
// server: each test gets a fresh store of its own (an SQLite file in a
// temporary folder, or a database created on the cluster ctest started).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "omra/records.hpp"
#include "records/connection.hpp"

namespace omra::records::test {

enum class Backend { Sqlite, Postgresql };

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info) {
    return info.param == Backend::Sqlite ? "sqlite" : "postgresql";
}

// The cluster's URL (its postgres database), or "skip: WHY".
inline std::string postgresqlBase() {
    if (const char *env = std::getenv("OMRA_TEST_POSTGRESQL"); env && *env) return env;
    std::ifstream in(OMRA_TEST_POSTGRESQL_URL_FILE);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        return "skip: no PostgreSQL cluster was started (ctest starts one with the fixture "
               "records_postgresql_cluster; or set OMRA_TEST_POSTGRESQL to a server's URL)";
    if (!postgresqlAvailable()) return "skip: this build has no PostgreSQL support (libpq)";
    return line;
}

// The URL of another database on the same server.
inline std::string withDatabase(const std::string &base, const std::string &db) {
    const std::size_t q = base.find('?');
    const std::size_t slash = base.rfind('/', q);
    return base.substr(0, slash + 1) + db + (q == std::string::npos ? "" : base.substr(q));
}

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++);
        if (GetParam() == Backend::Sqlite) {
            dir_ = std::filesystem::temp_directory_path() / ("omra-records-" + tag);
            std::filesystem::create_directories(dir_);
            location_ = (dir_ / "omra-runs.sqlite").string();
            return;
        }
        base_ = postgresqlBase();
        if (base_.rfind("skip:", 0) == 0) GTEST_SKIP() << "PostgreSQL: " << base_.substr(6);
        db_ = "omra_test_" + tag;
        openConnection(base_, {})->exec("CREATE DATABASE " + db_);
        location_ = withDatabase(base_, db_);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        if (!db_.empty()) openConnection(base_, {})->exec("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    }
    bool postgres() const { return GetParam() == Backend::Postgresql; }
    Store open(const StoreOptions &options = {}) { return Store::open(location_, options); }
    // Raw SQL on the store's database, as another program would.
    std::unique_ptr<Connection> raw() { return openConnection(location_, {}); }

    std::string location_;
    std::filesystem::path dir_;
    std::string base_, db_;
};

}  // namespace omra::records::test

// The record store in an SQLite file: WAL mode so that readers never wait for
// a writer, a bounded wait for another writer's lock, and each failure told
// as what it means for the user (locked, read-only, full, not a store).
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "omra/omra.h"
#include "records/connection.hpp"

namespace omra::records {
namespace {

// Turns an SQLite result code into a StoreError that names the store and what was being done. It
// never returns, so callers need no path after it; whatever they must release or reset has to be
// done before the call or in a catch around it.
[[noreturn]] void fail(sqlite3 *db, int rc, const std::string &location, const std::string &doing) {
    // The low byte is the primary code and the higher bits tell the variant:
    // SQLITE_CONSTRAINT_UNIQUE, 2067, is 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
    const int primary = rc & 0xff;
    std::string why;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        why = "the store is locked by another program (it kept its lock past the wait)";
        break;
    case SQLITE_READONLY:
        why = "the store is read-only";
        break;
    case SQLITE_FULL:
        why = "the disk (or the store's size limit) is full";
        break;
    case SQLITE_CANTOPEN:
        why = "the file cannot be opened";
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        why = "the file is no database or is damaged";
        break;
    case SQLITE_IOERR:
        why = "the disk failed to read or write";
        break;
    case SQLITE_CONSTRAINT:
        why = "it is already in the store (a unique key repeats)";
        break;
    default:
        why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        break;
    }
    // Adds SQLite's own words where they say more. A plain SQLITE_ERROR already took them as its
    // reason, and for a lock they would only repeat it.
    if (db && primary != SQLITE_ERROR && primary != SQLITE_BUSY && primary != SQLITE_LOCKED) {
        const std::string detail = sqlite3_errmsg(db);
        if (!detail.empty() && detail != "not an error" && why.find(detail) == std::string::npos)
            why += " (" + detail + ")";
    }
    throw StoreError(OMRA_ERR_STORE, "run records " + location + ": " + doing + ": " + why);
}

// Owns one database handle and the statements prepared on it. The handle is opened without
// SQLite's mutex, so a connection must not be used by two threads at once.
class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::string &location, const StoreOptions &options) : location_(location) {
        // Reading where nothing was ever recorded is no store, not a broken one.
        if (options.readOnly && location.rfind("file:", 0) != 0 && !std::filesystem::exists(location))
            throw StoreError(OMRA_ERR_STORE, "run records " + location + ": no store there (nothing was recorded yet)");
        int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        // Even a read-only store is first opened for writing, because reading a WAL database can
        // need its shared-memory file to be written. Without CREATE, a missing file is not made.
        flags |= options.readOnly ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        int rc = sqlite3_open_v2(location.c_str(), &db_, flags, nullptr);
        if (rc == SQLITE_READONLY || (rc == SQLITE_CANTOPEN && options.readOnly)) {
            // A file this user may not write can still be read.
            sqlite3_close(db_);
            db_ = nullptr;
            rc = sqlite3_open_v2(location.c_str(), &db_, SQLITE_OPEN_URI | SQLITE_OPEN_READONLY, nullptr);
        }
        if (rc != SQLITE_OK) {
            const std::string doing = options.readOnly ? "opening it (is there a store?)" : "opening it";
            // The handle can be set even when opening failed. fail still needs it for the message,
            // so it is closed in the catch, after the text has been built.
            sqlite3 *db = db_;
            db_ = nullptr;
            try {
                fail(db, rc, location_, doing);
            } catch (...) {
                sqlite3_close(db);
                throw;
            }
        }
        sqlite3_extended_result_codes(db_, 1);
        // From here on a statement that meets a lock retries for up to this many milliseconds
        // before it gives SQLITE_BUSY.
        sqlite3_busy_timeout(db_, int(options.lockTimeoutMs));
        try {
            // WAL needs a writable file; a read-only store reads as it is.
            if (!sqlite3_db_readonly(db_, "main") && !options.readOnly) {
                exec("PRAGMA journal_mode=WAL");
                exec("PRAGMA synchronous=NORMAL");
            }
            // SQLite keeps this setting per connection and ignores a change to it inside a
            // transaction, so it is set on each open, before any work begins.
            exec("PRAGMA foreign_keys=ON");
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteConnection() override {
        // The statements must go first: sqlite3_close refuses, with SQLITE_BUSY, to close a handle
        // that still has some.
        for (auto &[sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Dialect dialect() const override { return Dialect::Sqlite; }
    const std::string &location() const override { return location_; }

    void exec(const std::string &sql) override {
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, location_, "running " + firstWords(sql));
    }

    // Gathers all rows before it returns and leaves the statement reset. Callers can thus run
    // other queries, or the same one again, while they walk through the result.
    Result query(const std::string &sql, const std::vector<Param> &params) override {
        sqlite3_stmt *stmt = prepare(sql);
        // The statement may come from the cache with an earlier call's values. SQLite keeps
        // bindings across a reset, so they are cleared separately; a parameter left unbound is
        // then NULL.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // SQLite counts parameters from 1, so params[0] goes to the first question mark.
        for (std::size_t i = 0; i < params.size(); ++i) bind(stmt, int(i + 1), params[i]);
        Result rows;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // Resets before throwing, or the cached statement would stay active.
                sqlite3_reset(stmt);
                fail(db_, rc, location_, "running " + firstWords(sql));
            }
            const int n = sqlite3_column_count(stmt);
            ResultRow row;
            row.reserve(std::size_t(n));
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: row.push_back(Cell::integer(sqlite3_column_int64(stmt, c))); break;
                case SQLITE_FLOAT: row.push_back(Cell::real(sqlite3_column_double(stmt, c))); break;
                case SQLITE_TEXT:
                    row.push_back(Cell::text(std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                         std::size_t(sqlite3_column_bytes(stmt, c)))));
                    break;
                case SQLITE_BLOB: {
                    const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, c));
                    // SQLite gives a null pointer for a blob of length zero, and std::string must
                    // not be built from one.
                    row.push_back(Cell::bytes(std::string(p ? p : "", std::size_t(sqlite3_column_bytes(stmt, c)))));
                    break;
                }
                default: row.emplace_back(); break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(stmt);
        return rows;
    }

    // Takes the write lock at once, so that waiting for another writer happens here and not
    // midway, when a read has to turn into a write.
    void beginWrite() override { exec("BEGIN IMMEDIATE"); }
    // A plain BEGIN takes no lock yet; the first SELECT fixes the state that the later ones in the
    // transaction also see.
    void beginRead() override { exec("BEGIN"); }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override {
        // SQLite ends the transaction by itself on some errors, such as a full disk. Autocommit is
        // then on again and a ROLLBACK would itself fail, so it is sent only while a transaction
        // is open.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    // Shortens a statement for messages by cutting at the first bracket or line break: "INSERT
    // INTO omra_rows (run_id, ..." becomes "INSERT INTO omra_rows" in quotes.
    static std::string firstWords(const std::string &sql) {
        std::string s = sql.substr(0, sql.find_first_of("(\n"));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return "\"" + s + "\"";
    }

    // Keeps one statement for each distinct SQL text until the connection closes, so a run with
    // many rows prepares its insert once. Values belong in the parameters: written into the text,
    // each would add an entry to the cache.
    sqlite3_stmt *prepare(const std::string &sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        sqlite3_stmt *stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, location_, "preparing " + firstWords(sql));
        statements_.emplace(sql, stmt);
        return stmt;
    }

    void bind(sqlite3_stmt *stmt, int i, const Param &p) {
        int rc = SQLITE_OK;
        if (const auto *v = std::get_if<std::int64_t>(&p)) {
            rc = sqlite3_bind_int64(stmt, i, *v);
        } else if (const auto *d = std::get_if<double>(&p)) {
            // A figure not measured is stored as NULL, which no comparison in a filter matches.
            rc = std::isnan(*d) ? sqlite3_bind_null(stmt, i) : sqlite3_bind_double(stmt, i, *d);
        } else if (const auto *s = std::get_if<std::string>(&p)) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the parameter need not outlive
            // the call. The explicit size keeps null characters inside a text.
            rc = sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto *b = std::get_if<Blob>(&p)) {
            rc = sqlite3_bind_blob64(stmt, i, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, i);
        }
        if (rc != SQLITE_OK) fail(db_, rc, location_, "binding a value");
    }

    std::string location_;
    sqlite3 *db_ = nullptr;
    std::map<std::string, sqlite3_stmt *> statements_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string &location, const StoreOptions &options) {
    return std::make_unique<SqliteConnection>(location, options);
}

}  // namespace omra::records

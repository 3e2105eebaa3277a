// The one seam between the record store and its databases: statements with
// '?' parameters, rows of cells, transactions. SQLite and PostgreSQL each
// implement it in their own file; the store's SQL is written once above it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "omra/records.hpp"

namespace omra::records {

/// Bytes bound as a blob (SQLite) or bytea (PostgreSQL).
struct Blob {
    std::string bytes;
};

/// A statement parameter: NULL, an integer, a real (NaN binds as NULL), text or bytes.
using Param = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

/// One value of a result row. SQLite hands typed values; PostgreSQL hands
/// text, read into the type the caller asks for.
class Cell {
public:
    enum class Type { Null, Integer, Real, Text, Bytes };
    Cell() = default;
    static Cell integer(std::int64_t v);
    static Cell real(double v);
    static Cell text(std::string v);
    static Cell bytes(std::string v);

    bool isNull() const { return type_ == Type::Null; }
    std::int64_t i64() const;  ///< 0 when NULL
    double f64() const;        ///< NaN when NULL
    std::string str() const;   ///< "" when NULL
    std::string blob() const;  ///< the bytes; PostgreSQL's hex text decoded

private:
    Type type_ = Type::Null;
    std::int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
};

using ResultRow = std::vector<Cell>;
using Result = std::vector<ResultRow>;

enum class Dialect { Sqlite, Postgresql };

/// A connection to one database. Every failure is a StoreError whose
/// message names the location (without credentials) and says why.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    /// The location as messages name it.
    virtual const std::string &location() const = 0;
    /// Runs statements that take no parameters and return nothing.
    virtual void exec(const std::string &sql) = 0;
    /// Runs one statement ('?' for each parameter) and returns its rows.
    virtual Result query(const std::string &sql, const std::vector<Param> &params = {}) = 0;
    /// Starts a transaction that will write (SQLite takes the write lock at once).
    virtual void beginWrite() = 0;
    /// Starts a transaction that only reads.
    virtual void beginRead() = 0;
    virtual void commit() = 0;
    /// Rolls back; never throws (a connection already gone has nothing to undo).
    virtual void rollback() noexcept = 0;
};

/// An SQLite file or URI.
std::unique_ptr<Connection> openSqlite(const std::string &location, const StoreOptions &options);
/// A PostgreSQL URL (StoreError OMRA_ERR_STORE_LOCATION where this build has no libpq).
std::unique_ptr<Connection> openPostgresql(const std::string &url, const StoreOptions &options);

/// The connection a location names (a PostgreSQL URL without a password, an
/// SQLite path or URI).
std::unique_ptr<Connection> openConnection(const std::string &location, const StoreOptions &options);

/// Brings the store's schema to this build's version (creating it on first
/// use) and returns that version; refuses a newer one. A read-only store is
/// only read: 0 when it holds no schema yet.
int prepareSchema(Connection &connection, bool readOnly);

/// A URL without its password, for messages.
std::string withoutCredentials(std::string_view url);

}  // namespace omra::records

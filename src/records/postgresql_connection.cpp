// The record store in a PostgreSQL database over libpq, for a lab whose
// benches write to one server. The URL never carries a password: libpq
// reads it (and TLS settings) from the PG* environment, the service file and
// the password file.
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "omra/omra.h"
#include "records/connection.hpp"

namespace omra::records {
namespace {

// Runs the store's statements over one libpq connection, which the constructor opens and the
// destructor closes. query() gets a prepared statement for the SQL, binds the parameters and
// copies the result into cells, while exec() sends its text straight to the server. Both, and
// prepare(), pass their results to check(), which returns on success and otherwise frees the
// result and throws. So a caller clears only a result that passed, and nothing after check() runs
// on a failed one.
class PostgresqlConnection final : public Connection {
public:
    PostgresqlConnection(const std::string &url, const StoreOptions &options)
        : location_(withoutCredentials(url)) {
        conn_ = PQconnectdb(url.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish frees it. The
            // destructor does not run when a constructor throws, hence the explicit PQfinish,
            // which accepts null.
            const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "no memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError(OMRA_ERR_STORE, "run records " + location_ + ": cannot connect: " + why);
        }
        // Notices (an existing table, say) are not the user's business.
        PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
        exec("SET client_min_messages = warning");
        // Sets the default for the session's later transactions, so the server itself refuses a
        // write with state 25006, which check() words as a read-only store.
        if (options.readOnly) exec("SET default_transaction_read_only = on");
    }
    ~PostgresqlConnection() override { PQfinish(conn_); }

    Dialect dialect() const override { return Dialect::Postgresql; }
    const std::string &location() const override { return location_; }

    void exec(const std::string &sql) override {
        PGresult *r = PQexec(conn_, sql.c_str());
        check(r, sql);
        PQclear(r);
    }

    Result query(const std::string &sql, const std::vector<Param> &params) override {
        // The reference points into statements_, whose entries stay in place when the map grows.
        const std::string &name = prepare(sql, params.size());
        std::vector<std::string> texts(params.size());
        // An entry left null binds as NULL; NaN and the empty alternative skip the assignment
        // below for that reason. texts has its full size from the start, so the pointers taken
        // into it hold until the call.
        std::vector<const char *> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Param &p = params[i];
            if (const auto *v = std::get_if<std::int64_t>(&p)) {
                texts[i] = std::to_string(*v);
            } else if (const auto *d = std::get_if<double>(&p)) {
                if (std::isnan(*d)) continue;
                if (std::isinf(*d)) {
                    texts[i] = *d > 0 ? "Infinity" : "-Infinity";
                } else {
                    char buf[32];
                    // Seventeen significant digits bring a double back to the same value when it
                    // is parsed.
                    std::snprintf(buf, sizeof buf, "%.17g", *d);
                    texts[i] = buf;
                }
            } else if (const auto *s = std::get_if<std::string>(&p)) {
                texts[i] = *s;
            } else if (const auto *b = std::get_if<Blob>(&p)) {
                // Format 1 sends raw bytes with an explicit length, so zero bytes survive. The
                // pointer goes into the caller's parameter, which outlives the call.
                values[i] = b->bytes.data();
                lengths[i] = int(b->bytes.size());
                formats[i] = 1;
                continue;
            } else {
                continue;
            }
            values[i] = texts[i].c_str();
        }
        // The final 0 asks for results as text, so a bytea column arrives in its escaped text form
        // and Cell::blob() decodes it.
        PGresult *r = PQexecPrepared(conn_, name.c_str(), int(params.size()), values.data(), lengths.data(),
                                     formats.data(), 0);
        check(r, sql);
        Result rows;
        const int n = PQntuples(r), m = PQnfields(r);
        rows.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            ResultRow row;
            row.reserve(std::size_t(m));
            for (int c = 0; c < m; ++c) {
                // NULL has to be tested separately, because PQgetvalue returns an empty string for
                // it, just as for empty text.
                if (PQgetisnull(r, i, c)) {
                    row.emplace_back();
                } else if (PQftype(r, c) == byteaOid) {
                    row.push_back(Cell::bytes(std::string(PQgetvalue(r, i, c), std::size_t(PQgetlength(r, i, c)))));
                } else {
                    row.push_back(Cell::text(std::string(PQgetvalue(r, i, c), std::size_t(PQgetlength(r, i, c)))));
                }
            }
            rows.push_back(std::move(row));
        }
        PQclear(r);
        return rows;
    }

    void beginWrite() override { exec("BEGIN"); }
    void beginRead() override { exec("BEGIN READ ONLY"); }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override {
        if (PQstatus(conn_) != CONNECTION_OK) return;
        // With no transaction open, ROLLBACK would only draw a warning from the server.
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
        // The result is dropped without check(), whose exception would end the program in a
        // noexcept method.
        PQclear(PQexec(conn_, "ROLLBACK"));
    }

private:
    static constexpr Oid byteaOid = 17;

    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        for (char &c : s)
            if (c == '\n') c = ' ';
        return s;
    }

    // Turns '?' placeholders into $1, $2, ... and prepares the statement once.
    const std::string &prepare(const std::string &sql, std::size_t count) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        std::string text;
        int n = 0;
        for (char c : sql) {
            // Numbers the marks from left to right: "a = ? AND b = ?" becomes "a = $1 AND b = $2".
            // A '?' inside quoted SQL text is replaced too, so statements must pass such text as a
            // parameter.
            if (c == '?') {
                text += '$' + std::to_string(++n);
            } else {
                text += c;
            }
        }
        (void)count;
        std::string name = "omra_" + std::to_string(statements_.size() + 1);
        // No parameter types are given, so the server infers each from its place in the statement.
        // The map gains an entry only after check() passes, so a failed prepare is tried again
        // next time.
        PGresult *r = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
        check(r, sql);
        PQclear(r);
        return statements_.emplace(sql, std::move(name)).first->second;
    }

    void check(PGresult *r, const std::string &sql) {
        const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        // State and detail are copied out before PQclear frees the result they point into.
        std::string state = r && PQresultErrorField(r, PG_DIAG_SQLSTATE) ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : "";
        std::string detail = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (detail.empty()) detail = trimmed(PQerrorMessage(conn_));
        PQclear(r);
        std::string why;
        // rfind at position 0 tests for a prefix: "57P01" matches "57P", while "57014" does not
        // and falls through to the plain detail.
        if (PQstatus(conn_) != CONNECTION_OK || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) {
            why = "the server went away (" + detail + ")";
            // A prepared statement dies with its connection.
            statements_.clear();
        } else if (state == "53100") {
            why = "the server's disk is full (" + detail + ")";
        } else if (state == "25006") {
            why = "the store is read-only (" + detail + ")";
        } else if (state == "42501") {
            why = "no permission (" + detail + ")";
        } else if (state == "23505") {
            why = "it is already in the store (a unique key repeats)";
        } else if (state == "55P03" || state == "40P01") {
            why = "the store is locked by another program (" + detail + ")";
        } else {
            why = detail;
        }
        // Cuts the statement at its first parenthesis or line break to keep messages short:
        // "INSERT INTO t (a) VALUES (?)" is named as "INSERT INTO t".
        std::string head = sql.substr(0, sql.find_first_of("(\n"));
        while (!head.empty() && head.back() == ' ') head.pop_back();
        throw StoreError(OMRA_ERR_STORE, "run records " + location_ + ": running \"" + head + "\": " + why);
    }

    std::string location_;
    PGconn *conn_ = nullptr;
    std::map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<Connection> openPostgresql(const std::string &url, const StoreOptions &options) {
    return std::make_unique<PostgresqlConnection>(url, options);
}

// The build without libpq defines this function and openPostgresql() as well, so a program links
// one of the two files, not both.
bool postgresqlAvailable() { return true; }

}  // namespace omra::records

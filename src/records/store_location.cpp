// Where a store is: the default, PostgreSQL URLs told from SQLite paths, and
// credentials kept out of URLs and messages.
#include <cstdlib>
#include <string>

#include "omra/omra.h"
#include "records/connection.hpp"

namespace omra::records {

// Decides which database a run-record store lives in and opens it. An empty location is refused;
// one starting with a PostgreSQL scheme goes to openPostgresql(), but only after userInfo() and
// passwordParameter() have found no password in it. Anything else containing "://" is refused, and
// what remains is taken as an SQLite path. Both refusals that quote the location pass it through
// withoutCredentials() first. The schemes are matched in lower case, at the start of the text
// only.
bool isPostgresqlLocation(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string defaultStoreLocation() {
    const char *env = std::getenv("OMRA_STORE");
    // A variable that is set but empty counts as unset, so the default file name applies.
    if (env && *env) return env;
    return "omra-runs.sqlite";
}

namespace {

// The user-info part of a URL: between "//" and the first '@' before the path.
struct UserInfo {
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
};
UserInfo userInfo(std::string_view url) {
    const std::size_t start = url.find("//");
    if (start == std::string::npos) return {};
    // The search starts past the two slashes, or it would stop at the second of them.
    const std::size_t authorityEnd = url.find_first_of("/?", start + 2);
    const std::string_view authority =
        url.substr(start + 2, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - start - 2);
    // The last '@' ends the user info, so an '@' inside a password stays within it.
    const std::size_t at = authority.rfind('@');
    if (at == std::string::npos) return {};
    return {start + 2, start + 2 + at};
}

// Where "password=" starts among the URL's parameters, or npos.
std::size_t passwordParameter(std::string_view url) {
    const std::size_t q = url.find('?');
    if (q == std::string::npos) return std::string::npos;
    // Starting at '?' lets one loop test the first parameter and those after each '&'.
    for (std::size_t p = q; p != std::string::npos; p = url.find('&', p + 1))
        if (url.substr(p + 1, 9) == "password=") return p + 1;
    return std::string::npos;
}

}  // namespace

std::string withoutCredentials(std::string_view url) {
    std::string out(url);
    if (const std::size_t p = passwordParameter(out); p != std::string::npos) {
        // The value runs to the next '&' or the end: "?password=abc&x=1" becomes
        // "?password=***&x=1".
        const std::size_t end = out.find('&', p);
        out.replace(p, end == std::string::npos ? std::string::npos : end - p, "password=***");
    }
    // Offsets are taken from the text as already edited.
    const UserInfo u = userInfo(out);
    if (u.begin != std::string::npos) {
        const std::size_t colon = out.find(':', u.begin);
        // The user name stays: "//bob:pw@h" becomes "//bob:***@h". A colon past the '@' belongs to
        // the port.
        if (colon != std::string::npos && colon < u.end) out.replace(colon, u.end - colon, ":***");
    }
    return out;
}

std::unique_ptr<Connection> openConnection(const std::string &location, const StoreOptions &options) {
    if (location.empty()) throw StoreError(OMRA_ERR_STORE_LOCATION, "run records: no store named");
    if (isPostgresqlLocation(location)) {
        const UserInfo u = userInfo(location);
        // With no colon, find() gives npos, which is not below the end, so a bare user name
        // passes.
        const bool inUserInfo =
            u.begin != std::string::npos && location.find(':', u.begin) < u.end;
        if (inUserInfo || passwordParameter(location) != std::string::npos)
            throw StoreError(OMRA_ERR_STORE_LOCATION,
                             "run records " + withoutCredentials(location) +
                                 ": a password in the URL would show in process lists and logs; "
                                 "put it in ~/.pgpass (or PGPASSFILE, a service file, PGPASSWORD)");
        return openPostgresql(location, options);
    }
    // PostgreSQL is already ruled out here, so a mistyped scheme is reported instead of becoming a
    // file name.
    if (location.find("://") != std::string::npos)
        throw StoreError(OMRA_ERR_STORE_LOCATION,
                         "run records " + withoutCredentials(location) +
                             ": not a store location (an SQLite path or a postgresql:// URL)");
    return openSqlite(location, options);
}

}  // namespace omra::records

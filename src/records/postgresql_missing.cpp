// The record store of a build without libpq: a PostgreSQL URL is refused with
// what the build lacks.
#include "omra/omra.h"
#include "records/connection.hpp"

namespace omra::records {

std::unique_ptr<Connection> openPostgresql(const std::string &url, const StoreOptions &) {
    throw StoreError(OMRA_ERR_STORE_LOCATION,
                     "run records " + withoutCredentials(url) +
                         ": this omra was built without PostgreSQL (libpq was missing); use an SQLite file");
}

bool postgresqlAvailable() { return false; }

}  // namespace omra::records

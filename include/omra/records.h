/** @file
 * Run records in C, for hosts in other languages (the Python package binds
 * it with ctypes): open a store, list its runs, read a run, compare runs.
 * Results come as JSON text in the shapes omra/records.hpp writes
 * (runJson, summaryJson, comparisonJson), allocated by the library and
 * given back with omra_store_free.
 *
 * Every function returns 0 or a status of omra.h (OMRA_ERR_STORE,
 * OMRA_ERR_STORE_SCHEMA, OMRA_ERR_NO_RUN, OMRA_ERR_STORE_LOCATION,
 * OMRA_ERR_NULL_ARGUMENT, OMRA_ERR_FAILED) with a message for people in the
 * caller's `message` buffer (empty on success). Link libomra_records.
 */
#ifndef OMRA_RECORDS_H
#define OMRA_RECORDS_H

#include <stdint.h>

#include "omra/omra.h"

#if defined(_WIN32)
#define OMRA_RECORDS_API __declspec(dllexport)
#elif defined(__GNUC__)
#define OMRA_RECORDS_API __attribute__((visibility("default")))
#else
#define OMRA_RECORDS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** An open store. */
typedef struct omra_store omra_store;

/** Opens the store at `location` (a path, an SQLite URI or a postgresql://
 *  URL; NULL or "" for the default: OMRA_STORE, else omra-runs.sqlite in
 *  the working folder). With `read_only` not 0 nothing is created or
 *  migrated. */
OMRA_RECORDS_API int32_t omra_store_open(const char *location, int read_only, omra_store **store,
                                         char *message, uint32_t message_size);

/** Closes a store (NULL is allowed). */
OMRA_RECORDS_API void omra_store_close(omra_store *store);

/** The runs a filter lets through, newest first, as a JSON array of
 *  summaries. `filter_json` is NULL or an object with any of "part",
 *  "label", "platform", "device", "kind", "since", "until" (texts),
 *  "figures" (an array of conditions such as "sinad_dbc>=60") and "limit". */
OMRA_RECORDS_API int32_t omra_store_list(omra_store *store, const char *filter_json, char **json,
                                         char *message, uint32_t message_size);

/** One run with its rows, as a JSON object; `run` is its id or 6 or more
 *  hex digits of its uid; with `with_data` not 0 its kept spectra and
 *  samples too. */
OMRA_RECORDS_API int32_t omra_store_get(omra_store *store, const char *run, int with_data, char **json,
                                        char *message, uint32_t message_size);

/** Runs side by side; `runs_json` is a JSON array of runs (ids or uid
 *  prefixes, as texts or numbers). */
OMRA_RECORDS_API int32_t omra_store_compare(omra_store *store, const char *runs_json, char **json,
                                            char *message, uint32_t message_size);

/** Records a run given as JSON in the shape omra_store_get hands out
 *  (members left out keep their defaults; "id" and "uid" are made anew) in
 *  one transaction, and gives its id. The store must be opened for writing. */
OMRA_RECORDS_API int32_t omra_store_record(omra_store *store, const char *run_json, int64_t *id,
                                           char *message, uint32_t message_size);

/** The location of an open store, without credentials, in `out`. */
OMRA_RECORDS_API int32_t omra_store_location(omra_store *store, char *out, uint32_t out_size);

/** Gives back a JSON text the library handed out (NULL is allowed). */
OMRA_RECORDS_API void omra_store_free(char *json);

#ifdef __cplusplus
}
#endif

#endif

/**
 * @file
 * Characterisation sweeps in C, in the host library (`libomra_bench.so`), for
 * hosts written in other languages: a sweep plan file run as `omra sweep`
 * runs it (the plan, limits and table formats: omra/sweep.hpp). The rows
 * come back through the tidy table the sweep writes, one CSV row per point
 * and channel.
 */
#ifndef OMRA_SWEEP_H
#define OMRA_SWEEP_H

#include <stdint.h>

#include "omra/bench.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Called after each point of a sweep.
 * @param done        points finished, resumed ones included
 * @param total       points of the plan
 * @param remaining_s estimated seconds for the points left
 * @param user        the caller's pointer, as given
 */
typedef void (*omra_sweep_progress_fn)(uint32_t done, uint32_t total, double remaining_s, void *user);

/**
 * Runs a sweep plan file on the bound platform.
 * @param plan_path    the plan file
 * @param table_path   the tidy table (CSV) written point by point; required
 * @param results_path results file a row per point and channel is appended to; NULL: none
 * @param report_path  the HTML report to write at the end; NULL: none
 * @param resume       not 0: continue from the table, measuring only the points it lacks
 * @param progress     called after each point; may be NULL
 * @param user         handed to `progress`
 * @param passed       receives 1 when every row met its limits, else 0; may be NULL
 * @param message      receives the failure's message (or the stop's); may be NULL
 * @param message_size its size in bytes
 * @return 0; OMRA_ERR_CANCELLED when omra_stop_sweep stopped it (the table
 *         holds the rows so far); OMRA_ERR_NULL_ARGUMENT without a plan or a
 *         table; OMRA_ERR_SWEEP_PLAN, OMRA_ERR_INSTRUMENT..272, the bench's
 *         and the analysis' codes, or errno of a file.
 */
OMRA_BENCH_API int32_t omra_run_sweep(const char *plan_path, const char *table_path,
                                      const char *results_path, const char *report_path,
                                      int32_t resume, omra_sweep_progress_fn progress, void *user,
                                      int32_t *passed, char *message, uint32_t message_size);

/**
 * Asks the running sweep to stop after the point it measures. Safe from the
 * progress callback and from any other thread.
 */
OMRA_BENCH_API void omra_stop_sweep(void);

#ifdef __cplusplus
}
#endif

#endif /* OMRA_SWEEP_H */

/**
 * @file
 * The host library (`libomra_bench.so`): the bench's C++ API in C, for hosts
 * written in other languages (the Python package among them).
 *
 * The host library carries the 21 exports of omra/omra.h as well, built from
 * the same code as `libomra.so`: a host that loads it for everything has one
 * platform binding, so the handles omraSearchBoard hands out serve the
 * functions below too. Functions below use the C calling convention.
 */
#ifndef OMRA_BENCH_H
#define OMRA_BENCH_H

#include <stddef.h>
#include <stdint.h>

#include "omra/omra.h"

#if defined(_WIN32)
#define OMRA_BENCH_API
#elif defined(__GNUC__)
#define OMRA_BENCH_API __attribute__((visibility("default")))
#else
#define OMRA_BENCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The steps a flash job reports, as in `omra::FlashPhase`. */
enum omra_flash_phase {
    OMRA_FLASH_ERASING = 0,     /**< erasing the whole chip (done 0 of 1, then 1 of 1) */
    OMRA_FLASH_PROGRAMMING = 1, /**< writing pages (done = pages written) */
    OMRA_FLASH_READING = 2      /**< reading back (done = pages read) */
};

/**
 * Called as a flash job goes on.
 * @param phase  one of `omra_flash_phase`
 * @param done   pages (or erase steps) done
 * @param total  pages (or erase steps) in all
 * @param user   the pointer the caller passed
 * @return 0 to go on, anything else to cancel (the job returns
 *         `OMRA_ERR_CANCELLED`)
 */
typedef int (*omra_flash_progress_fn)(int phase, uint32_t done, uint32_t total, void *user);

/**
 * The library's one-line meaning of a status code.
 * @return a static text, or NULL for a code that is not the library's own (a
 *         device library's or the C library's status).
 */
OMRA_BENCH_API const char *omra_status_meaning(int32_t status);

/**
 * The name of a status code's constant in omra/omra.h ("OMRA_ERR_FLASH_STATE").
 * @return a static text, or NULL for a code that is not the library's own.
 */
OMRA_BENCH_API const char *omra_status_name(int32_t status);

/**
 * The readable converter register addresses of first..last, in the order
 * omraADCReadAllRegisters and omraADCRegComparison report their values.
 * @param first     the range's first address
 * @param last      its last address
 * @param capacity  entries of `out`
 * @param out       receives up to `capacity` addresses; may be NULL when
 *                  `capacity` is 0
 * @return how many addresses the range holds (which may exceed `capacity`).
 */
OMRA_BENCH_API uint32_t omra_readable_addresses(uint16_t first, uint16_t last, uint16_t *out,
                                                uint32_t capacity);

/**
 * The sample format of a device type on capture port 0.
 * @param device_type the code omraSearchBoard reported
 * @param width_bits  receives the converter's resolution in bits
 * @param channels    receives its number of channels (1 or 2)
 * @return 0; `OMRA_ERR_NULL_ARGUMENT` for a null pointer; `OMRA_ERR_BAD_MODE`
 *         for a device type the capture refuses or 59 (no converter).
 */
OMRA_BENCH_API int32_t omra_sample_format(uint8_t device_type, uint32_t *width_bits,
                                          uint32_t *channels);

/**
 * Erases the configuration flash and writes an image file into it page by
 * page, as omraSetVraxFpgaConfigFlashFile does, reporting progress.
 * @param fpga_handle the capture board's SPI handle from omraSearchBoard
 * @param image_path  the image file, 1 byte to 16 MiB
 * @param progress    may be NULL
 * @param user        handed to `progress`
 * @return the export's codes, or `OMRA_ERR_CANCELLED`.
 */
OMRA_BENCH_API int32_t omra_flash_program(uint32_t fpga_handle, const char *image_path,
                                          omra_flash_progress_fn progress, void *user);

/**
 * Reads `length` bytes of the configuration flash from `address` into `out`.
 * @param fpga_handle the capture board's SPI handle from omraSearchBoard
 * @param address     the first byte's flash address
 * @param out         receives `length` bytes
 * @param length      bytes to read
 * @param progress    may be NULL
 * @param user        handed to `progress`
 * @return 0; `OMRA_ERR_NULL_ARGUMENT` for a null `out` with a non-zero length;
 *         `OMRA_ERR_FAILED` for a zero handle or a range past 16 MiB; an SPI
 *         engine status; or `OMRA_ERR_CANCELLED`.
 */
OMRA_BENCH_API int32_t omra_flash_read(uint32_t fpga_handle, uint32_t address, uint8_t *out,
                                       uint32_t length, omra_flash_progress_fn progress,
                                       void *user);

/**
 * Sets the sine the simulated converter sees, when the bound platform is a
 * simulated bench (`OMRA_PLATFORM=sim...`).
 * @param frequency_hz  the sine's frequency
 * @param level         its peak as a fraction of full scale
 * @return 0, or `OMRA_ERR_FAILED` when the platform is real hardware.
 */
OMRA_BENCH_API int32_t omra_sim_set_signal(double frequency_hz, double level);

/**
 * The meaning of a status as an export or step returned it, as
 * `omra::statusMeaning(status, step)`: codes overlap between the exports, the
 * device libraries and errno, so the step decides the reading (a file export's
 * non-zero status is the errno of its failed opening).
 * @param status  the status
 * @param step    the export ("omraStoreResultsToFile") or step; may be NULL
 * @param out     receives the zero-terminated meaning, cut to fit; may be
 *                NULL when `size` is 0
 * @param size    bytes of `out`
 * @return the meaning's length without its terminator (which may exceed
 *         `size` - 1).
 */
OMRA_BENCH_API uint32_t omra_status_meaning_of(int32_t status, const char *step, char *out,
                                               uint32_t size);

/** Which search statuses still hand out a session, as `omra::SearchPolicy`. */
enum omra_search_policy {
    OMRA_SEARCH_STRICT = 0, /**< only a search that found both boards ready (0) */
    OMRA_SEARCH_PARTIAL = 1 /**< also 200, 201 and 203: what was found stays usable */
};

/** A bench session, `omra::Session`: the boards one search found. */
typedef struct omra_session omra_session;

/** What a session's search found. */
typedef struct omra_session_boards {
    int32_t search_status;     /**< the search's status: 0, or 200/201/203 when partial */
    uint32_t fpga_handle;      /**< the capture board's SPI handle, or 0 */
    void *fifo_handle;         /**< its FIFO handle, or NULL */
    uint32_t converter_handle; /**< the converter's SPI handle, or 0 */
    uint8_t device_type;       /**< the converter's device-type code (59: none) */
} omra_session_boards;

/**
 * Searches the boards on the bound platform and opens a session on what was
 * found. The handles serve the exports of omra/omra.h in this library.
 * @param policy   one of `omra_search_policy`
 * @param session  receives the session, or NULL when none was handed out
 * @param boards   receives what the search found; may be NULL
 * @return 0 when a session was handed out; else the search's status
 *         (whatever it opened is closed again); `OMRA_ERR_NULL_ARGUMENT` for
 *         no `session`; `OMRA_ERR_FAILED` for an unknown policy.
 */
OMRA_BENCH_API int32_t omra_session_open(int32_t policy, omra_session **session,
                                         omra_session_boards *boards);

/**
 * Captures `samples` pairs into `ch0` and `ch1`, as omraSetVraxAcquisitionMode
 * does, first telling a simulated converter the sample format this capture
 * takes apart.
 * @param session     the session of omra_session_open
 * @param samples     sample pairs, 1..4194304
 * @param port        0, or 1 for the LVDS port
 * @param lvds_mode   the converter's LVDS output mode, 0..2
 * @param reverse_bits non-zero for the reversed bit order (LVDS mode 2)
 * @param device_type the device type to convert by, or -1 for the search's
 * @param ch0         receives `samples` codes of the first output
 * @param ch1         receives `samples` codes of the second
 * @return 0; the search's status (or 200) when the capture board is not there
 *         ready; `OMRA_ERR_NULL_ARGUMENT` for a null session or buffer; the
 *         export's status. omra_session_failed_step() names the step.
 */
OMRA_BENCH_API int32_t omra_session_capture(omra_session *session, uint32_t samples,
                                            uint8_t port, uint8_t lvds_mode, int32_t reverse_bits,
                                            int32_t device_type, uint16_t *ch0, uint16_t *ch1);

/**
 * The export or step whose status the session's last failed call returned
 * ("omraSetVraxAcquisitionMode", "omraSearchBoard", ...); "" when none failed.
 */
OMRA_BENCH_API const char *omra_session_failed_step(const omra_session *session);

/**
 * Closes the session's boards and frees it (NULL: nothing to do).
 * @return 0, or omraCloseBoard's status (the session is freed either way).
 */
OMRA_BENCH_API int32_t omra_session_close(omra_session *session);

/** One results row of a test run, as omra_run_test reports it. */
typedef struct omra_test_row {
    char name[64];      /**< the row name: the device name, with "_ch0" or "_ch1" when
                             both channels are analysed (zero-terminated, cut to fit) */
    int32_t channel;    /**< the converter channel, 0 or 1 */
    uint32_t trial;     /**< 1.., or 0 for the average of all trials */
    FFTResults record;  /**< the row as the results file takes it */
} omra_test_row;

/**
 * Called after each trial of a test run.
 * @param trial   the trial just done, 1..trials
 * @param trials  the trials in all
 * @param user    the pointer the caller passed
 */
typedef void (*omra_test_progress_fn)(uint32_t trial, uint32_t trials, void *user);

/**
 * Runs a whole converter test from a test-settings file on the bound platform,
 * as `omra test` does: searches, captures the trials, analyses the channels
 * the settings name, appends the rows to the results file (when one is
 * given), stores the sample files when the settings ask, closes the boards.
 * @param settings_path the test-settings file
 * @param results_path  the results file to append to, or NULL for none
 * @param progress      may be NULL
 * @param user          handed to `progress`
 * @param rows          receives the first `capacity` rows; may be NULL when
 *                      `capacity` is 0
 * @param capacity      entries of `rows`
 * @param row_count     receives how many rows the run made (may exceed
 *                      `capacity`); may be NULL
 * @param message       receives a zero-terminated message for people on a
 *                      failure (the step that failed); may be NULL
 * @param message_size  bytes of `message`
 * @return 0; OMRA_ERR_NULL_ARGUMENT for no `settings_path`, or no `rows`
 *         with a `capacity`; the failed step's status: an export's (an errno
 *         for a file that cannot be opened or a folder not created),
 *         OMRA_ERR_TEST_SETTINGS, OMRA_ERR_SAMPLE_FILE or an analysis code;
 *         OMRA_ERR_CANCELLED when omra_stop_test stopped it (`rows` and
 *         `row_count` hold the rows so far, `message` says after which
 *         trial); OMRA_ERR_FAILED for any other failure.
 */
OMRA_BENCH_API int32_t omra_run_test(const char *settings_path, const char *results_path,
                                     omra_test_progress_fn progress, void *user,
                                     omra_test_row *rows, uint32_t capacity,
                                     uint32_t *row_count, char *message,
                                     uint32_t message_size);

/** A test planned from its settings file, `omra::measurement::TestPlan`. */
typedef struct omra_test_plan omra_test_plan;

/**
 * Reads a test-settings file and plans its test, so that a host can size its
 * row buffer before the run: the one reading of the file.
 * @param settings_path the test-settings file
 * @param plan          receives the plan (free it with omra_free_test_plan),
 *                      or NULL on a failure
 * @param rows          receives the rows the whole test makes (one per
 *                      channel and trial, or per channel when averaged); may
 *                      be NULL
 * @param message       receives a message for people on a failure; may be NULL
 * @param message_size  bytes of `message`
 * @return 0; OMRA_ERR_NULL_ARGUMENT; the settings file's errno;
 *         OMRA_ERR_TEST_SETTINGS naming the setting; an analysis code.
 */
OMRA_BENCH_API int32_t omra_plan_test(const char *settings_path, omra_test_plan **plan,
                                      uint32_t *rows, char *message, uint32_t message_size);

/**
 * Runs a planned test, as omra_run_test runs one from its file (same
 * arguments after the plan, same statuses).
 */
OMRA_BENCH_API int32_t omra_run_planned_test(const omra_test_plan *plan, const char *results_path,
                                             omra_test_progress_fn progress, void *user,
                                             omra_test_row *rows, uint32_t capacity,
                                             uint32_t *row_count, char *message,
                                             uint32_t message_size);

/** Frees a plan of omra_plan_test (NULL: nothing to do). */
OMRA_BENCH_API void omra_free_test_plan(omra_test_plan *plan);

/**
 * Asks the test omra_run_test (or omra_run_planned_test) runs to stop after
 * the trial that runs: no further capture, the rows so far stay (in the
 * results file and in its `rows`), the boards are closed, and the run returns
 * `OMRA_ERR_CANCELLED`. An averaged test stopped early has no row. Safe from
 * the progress callback and from any other thread; a request while no test
 * runs is dropped when the next one starts.
 */
OMRA_BENCH_API void omra_stop_test(void);

#ifdef __cplusplus
}
#endif

#endif /* OMRA_BENCH_H */

/** @file
 * omra analysis: dynamic (FFT) and static (histogram) analysis of the codes
 * one converter channel delivered.
 *
 * A library of its own, omra_analysis.dll on Windows and libomra_analysis.so
 * on Linux, with plain C functions: every input is an array the caller owns,
 * every result is written into records and buffers the caller owns, and every
 * function that can fail returns a status (0 or one of OMRA_ERR_ANALYSIS_*,
 * listed with the library's other codes in omra.h). The functions are safe to
 * call from several threads at once: each thread keeps the transform plan and
 * window of the last capture length it analysed (and only that length's), so
 * repeated captures of one length pay for them once.
 *
 * Calling convention: __cdecl with undecorated names on 32-bit Windows (so
 * ctypes.CDLL, LoadLibrary/GetProcAddress and an import library all reach
 * them by their plain names), the platform's C convention elsewhere.
 *
 * Conventions of the dynamic analysis:
 *  - Full scale is a sine whose peak-to-peak spans the whole N-bit code
 *    range: amplitude 2^(N-1) codes. Such a sine reads 0 dBFS.
 *  - Vin is the fundamental in dBFS. SINAD_C and SNR_C are the fundamental
 *    over noise and distortion / over noise, in dBc, positive.
 *    SNR_FS = SNR_C - Vin. SFDR_C is the fundamental over the largest other
 *    spur outside the DC span (positive dBc); SFDR_FS = SFDR_C - Vin.
 *  - H2..HK are the harmonics' powers over the fundamental's, in dBc
 *    (negative); THD is their power sum in dBc (negative).
 *  - NF is the average noise power per bin in dBFS, taken over the N/2 bins
 *    of the first Nyquist zone: NF = -SNR_FS - 10*log10(N/2) for any window.
 *  - ENOB = (SINAD_C - 1.76)/6.02; enob_fs = (SINAD_C - Vin - 1.76)/6.02,
 *    the same referred to full scale.
 *  - Powers are sums over bins of a one-sided power spectrum normalised so
 *    that the bins of a tone add up to its power whatever the window, and
 *    white noise adds up to its variance. A tone's power is the sum over its
 *    leakage span: its peak bin and `leakage_bins` bins either side (by
 *    default the window's main-lobe half-width; without a window, none for a
 *    tone on a whole bin, whose neighbours hold noise alone, else one).
 *  - The fundamental is the largest bin above bin 0 (or the peak near fin_hz);
 *    it must lie beyond the DC span and its peak bin stand 20 dB above the
 *    average noise bin, or the analysis fails with
 *    OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL.
 *  - Noise is the average of the bins outside the DC span, the fundamental's
 *    span and the harmonics' spans (the Nyquist bin left out), times N/2: the
 *    bins the tones occupy count with the average noise.
 *  - Harmonic k lies at k*Fin, folded into the first Nyquist zone
 *    (f mod Fs, mirrored about Fs/2 when above it); its peak is searched
 *    within its leakage span around that bin. One whose peak bin another tone
 *    or DC owns is not counted in THD, SINAD or SFDR; one whose span only
 *    meets another's is counted over its own bins; either is flagged.
 *  - The leakage guard: the share of the fundamental its window leaves beyond
 *    the span (known from the window's transform and the tone's offset from a
 *    whole bin) against the noise; within 12 dB of it, OMRA_WARN_WINDOW_LEAKAGE.
 */
#ifndef OMRA_ANALYSIS_H
#define OMRA_ANALYSIS_H

#include <stddef.h>
#include <stdint.h>

#include "omra.h" /* FFTResults, the status codes */

#if defined(_WIN32) && !defined(_WIN64)
/** The functions' calling convention: __cdecl on 32-bit Windows. */
#define OMRA_ANALYSIS_CALL __cdecl
#else
/** The functions' calling convention: the platform's C convention. */
#define OMRA_ANALYSIS_CALL
#endif

#if defined(_WIN32)
/** Marks an exported function (the DLL's .def file names them on Windows). */
#define OMRA_ANALYSIS_API
#elif defined(__GNUC__)
/** Marks an exported function. */
#define OMRA_ANALYSIS_API __attribute__((visibility("default")))
#else
/** Marks an exported function. */
#define OMRA_ANALYSIS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OMRA_ANALYSIS_VERSION_MAJOR 1 /**< of this header; omraAnalysisVersion tells the library's */
#define OMRA_ANALYSIS_VERSION_MINOR 0 /**< of this header */
#define OMRA_ANALYSIS_VERSION_PATCH 0 /**< of this header */

/** Windows applied to a capture before its transform (the `window` option).
 * Each is a cosine sum; its main-lobe half-width in bins is the default
 * leakage span of every tone: 1, 2, 4, 7, 5 bins. */
#define OMRA_WINDOW_NONE 0              /**< rectangular: for coherent captures */
#define OMRA_WINDOW_HANN 1              /**< 2 terms */
#define OMRA_WINDOW_BLACKMAN_HARRIS_4 2 /**< 4 terms, -92 dB side lobes */
#define OMRA_WINDOW_BLACKMAN_HARRIS_7 3 /**< 7 terms, about -180 dB side lobes */
#define OMRA_WINDOW_FLAT_TOP 4          /**< 5 terms, flat within 0.01 dB */

/** How the input values map to codes (the `encoding` option). */
#define OMRA_ENCODING_OFFSET_BINARY 0 /**< codes 0 .. 2^N-1 as given */
#define OMRA_ENCODING_TWOS_COMPLEMENT 1 /**< N-bit words: a value of 2^(N-1) or
                                           more stands for value - 2^N; negative
                                           values are taken as they are */

/** Warnings of a spectrum analysis, bits of OmraSpectrumResult.warnings. */
#define OMRA_WARN_NON_COHERENT 0x01u      /**< no window, and the fundamental leaks
                                             into its neighbour bins */
#define OMRA_WARN_CLIPPED 0x02u           /**< more samples at an end code than a
                                             full-scale sine would put there */
#define OMRA_WARN_OUT_OF_RANGE 0x04u      /**< values outside the N-bit code range */
#define OMRA_WARN_NEAR_DC 0x08u           /**< fundamental span meets the DC span */
#define OMRA_WARN_NEAR_NYQUIST 0x10u      /**< fundamental span reaches Fs/2 */
#define OMRA_WARN_HARMONIC_OVERLAP 0x20u  /**< a harmonic's span meets DC's, the
                                             fundamental's or a lower harmonic's */
#define OMRA_WARN_WINDOW_LEAKAGE 0x40u    /**< the window leaves more of the
                                             fundamental beyond its span than 12 dB
                                             under the noise: SNR reads low
                                             (suggested_window says what would do) */

/** Most harmonics one analysis reports (orders 2 .. 51). */
#define OMRA_ANALYSIS_MAX_HARMONICS 50

/** Options of a spectrum analysis. Start from omraDefaultSpectrumOptions. */
typedef struct OmraSpectrumOptions {
    double fs_hz;             /**< sampling rate, > 0 (default 1) */
    double fin_hz;            /**< 0: the fundamental is the largest tone outside
                                   DC; otherwise the peak near this frequency,
                                   which may lie above Fs/2 (undersampling) */
    uint32_t resolution_bits; /**< N, 1..24 (default 16) */
    int32_t encoding;         /**< OMRA_ENCODING_* (default offset binary) */
    int32_t window;           /**< OMRA_WINDOW_* (default none) */
    uint32_t harmonics;       /**< K: harmonics 2..K, 2..51 (default 6) */
    int32_t leakage_bins;     /**< bins either side of each tone's peak; -1: the
                                   window's main-lobe half-width (default) */
    int32_t dc_bins;          /**< bins 0..dc_bins left out as DC; -1: the
                                   leakage span (default) */
} OmraSpectrumOptions;

/** One harmonic of the fundamental. */
typedef struct OmraHarmonic {
    double frequency_hz; /**< order x Fin, where it would lie without sampling */
    double folded_hz;    /**< where it lies in the first Nyquist zone */
    double dbc;          /**< its power over the fundamental's (negative) */
    double dbfs;         /**< its power over full scale */
    uint32_t order;      /**< 2 .. K */
    uint32_t bin;        /**< its peak bin */
    int32_t overlaps;    /**< 1: its span meets DC's, the fundamental's or a
                              lower harmonic's */
    uint32_t counted;    /**< 1: its power is in THD, SINAD and SFDR; 0: its peak
                              bin is another's (dbc NaN on DC or the
                              fundamental, the lower harmonic's otherwise) */
} OmraHarmonic;

/** The largest spur outside DC and the fundamental. */
typedef struct OmraSpur {
    double frequency_hz;     /**< its span's power-weighted centre; a harmonic's
                                  folded frequency */
    double dbc;              /**< its power over the fundamental's (negative;
                                  -infinity when no bin is left for a spur) */
    double dbfs;             /**< its power over full scale */
    uint32_t bin;            /**< its peak bin */
    uint32_t harmonic_order; /**< 2..K when the spur is a harmonic, else 0 */
} OmraSpur;

/** Result of one spectrum analysis. */
typedef struct OmraSpectrumResult {
    FFTResults record;        /**< the 16 fields of a results row (Fin, Fs in MHz;
                                   H fields above K NaN) */
    double fs_hz;             /**< the sampling rate analysed with */
    double fin_hz;            /**< the fundamental's frequency, from its span's
                                   power-weighted centre (in the given zone when
                                   fin_hz was given above Fs/2) */
    double enob_fs;           /**< ENOB referred to full scale */
    double enbw_bins;         /**< the window's equivalent noise bandwidth */
    OmraSpur worst_spur;      /**< the largest spur (SFDR) */
    OmraHarmonic harmonics[OMRA_ANALYSIS_MAX_HARMONICS]; /**< orders 2..K */
    uint32_t harmonic_count;  /**< K - 1 entries of harmonics[] are valid */
    uint32_t samples;         /**< N, per capture */
    uint32_t captures;        /**< power spectra averaged */
    uint32_t fundamental_bin; /**< its peak bin */
    uint32_t leakage_bins;    /**< the tones' span used */
    uint32_t dc_bins;         /**< the DC span used: bins 0..dc_bins */
    int32_t window;           /**< OMRA_WINDOW_* */
    int32_t coherent;         /**< 1 when the fundamental lies on a whole bin
                                   (within 0.01 bin) and leaks nothing above the
                                   noise at its span's edges, else 0 */
    uint32_t warnings;        /**< OMRA_WARN_* bits */
    int32_t suggested_window; /**< with OMRA_WARN_WINDOW_LEAKAGE or
                                   OMRA_WARN_NON_COHERENT: the OMRA_WINDOW_* that
                                   would keep the leakage under the noise; -1:
                                   none would (or no such warning) */
} OmraSpectrumResult;

/** Result of a histogram (code density) linearity analysis. */
typedef struct OmraLinearityResult {
    double dnl_min;           /**< LSB, over the measured codes */
    double dnl_max;           /**< LSB */
    double inl_min;           /**< LSB */
    double inl_max;           /**< LSB */
    uint32_t dnl_min_code;    /**< where dnl_min lies (the lowest such code) */
    uint32_t dnl_max_code;    /**< where dnl_max lies */
    uint32_t inl_min_code;    /**< where inl_min lies */
    uint32_t inl_max_code;    /**< where inl_max lies */
    uint32_t first_code;      /**< lowest code that occurred: it holds the
                                   overdrive and is not measured */
    uint32_t last_code;       /**< highest code that occurred, not measured either */
    uint32_t missing_count;   /**< codes between them that never occurred */
    uint32_t codes;           /**< 2^N */
    uint64_t samples;         /**< samples counted */
} OmraLinearityResult;

#ifdef __cplusplus
static_assert(sizeof(OmraSpectrumOptions) == 40, "options: no padding");
static_assert(sizeof(OmraHarmonic) == 48, "harmonic: no padding");
static_assert(sizeof(OmraSpur) == 32, "spur: no padding");
static_assert(sizeof(OmraSpectrumResult) == 2632, "spectrum result: no padding");
static_assert(sizeof(OmraLinearityResult) == 72, "linearity result: no padding");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(OmraSpectrumOptions) == 40, "options: no padding");
_Static_assert(sizeof(OmraHarmonic) == 48, "harmonic: no padding");
_Static_assert(sizeof(OmraSpur) == 32, "spur: no padding");
_Static_assert(sizeof(OmraSpectrumResult) == 2632, "spectrum result: no padding");
_Static_assert(sizeof(OmraLinearityResult) == 72, "linearity result: no padding");
#endif

/** @brief The library's version, "MAJOR.MINOR.PATCH".
 *  @return static text, never NULL */
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisVersion(void);

/** @brief A short English meaning of a status code.
 *  @param status a status code (the library's table, omra/status.hpp)
 *  @return static text; "unknown status" for other codes */
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisStatusText(int32_t status);

/** @brief The meaning of one warning.
 *  @param warning a single OMRA_WARN_* bit
 *  @return static text; NULL for 0, several bits or an unknown bit */
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisWarningText(uint32_t warning);

/** @brief The name of a window: "none", "hann", "blackman-harris-4",
 *         "blackman-harris-7" or "flat-top".
 *  @param window an OMRA_WINDOW_* value
 *  @return static text; NULL for an unknown value */
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisWindowName(int32_t window);

/** @brief Fills spectrum options with their defaults: Fs 1 Hz, Fin found,
 *         16 bits offset binary, no window, 6 harmonics, spans from the window.
 *  @param options the record to fill; NULL is ignored */
OMRA_ANALYSIS_API void OMRA_ANALYSIS_CALL omraDefaultSpectrumOptions(OmraSpectrumOptions *options);

/** @brief Dynamic analysis of one capture, or of the averaged power spectra of
 *         several captures of one length.
 *
 *  @param codes captures x samples values, the captures one after another
 *  @param captures how many captures (1 for a single one)
 *  @param samples N, values per capture, at least 16; powers of two are fastest
 *  @param options the analysis options
 *  @param result receives the result, written only on success
 *  @param spectrum_dbfs optional (NULL with spectrum_length 0): receives the
 *         samples/2 + 1 bins of the averaged spectrum in dBFS, scaled so that
 *         a tone's peak bin reads the tone's level; bin k lies at k*Fs/N
 *  @param spectrum_length entries of spectrum_dbfs
 *  @return 0; OMRA_ERR_ANALYSIS_ARGUMENT (a null codes, options or result, no
 *          capture, an option out of range); OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES
 *          (fewer than 16 samples, or too few bins for the spans);
 *          OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL (the largest tone inside the DC
 *          span, fin_hz on it, or no tone 20 dB above the average noise bin); OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL (spectrum_dbfs
 *          shorter than samples/2 + 1); OMRA_ERR_ANALYSIS_NO_MEMORY */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeSpectrum(
    const double *codes, uint32_t captures, uint32_t samples, const OmraSpectrumOptions *options,
    OmraSpectrumResult *result, double *spectrum_dbfs, uint32_t spectrum_length);

/** @brief omraAnalyzeSpectrum for 16-bit sample words as a capture delivers
 *         them (the encoding option applies to the words).
 *  @param words captures x samples words
 *  @param captures as omraAnalyzeSpectrum
 *  @param samples as omraAnalyzeSpectrum
 *  @param options as omraAnalyzeSpectrum
 *  @param result as omraAnalyzeSpectrum
 *  @param spectrum_dbfs as omraAnalyzeSpectrum
 *  @param spectrum_length as omraAnalyzeSpectrum
 *  @return as omraAnalyzeSpectrum */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeSpectrumWords(
    const uint16_t *words, uint32_t captures, uint32_t samples, const OmraSpectrumOptions *options,
    OmraSpectrumResult *result, double *spectrum_dbfs, uint32_t spectrum_length);

/** @brief Static linearity from the histogram of a sine that spans (better,
 *         overdrives) the code range.
 *
 *  The cumulative code density, mapped through the sine's arcsine
 *  distribution, gives every transition level; DNL is each code's width over
 *  the average width, INL the transition levels' distance from the straight
 *  line through the first and last measured transitions, both in LSB. The
 *  lowest and highest codes that occurred hold the overdrive and are not
 *  measured. Values are rounded to whole codes.
 *
 *  @param codes the samples
 *  @param samples how many
 *  @param resolution_bits N, 1..24
 *  @param encoding OMRA_ENCODING_*; two's-complement codes are indexed by
 *         value + 2^(N-1)
 *  @param result receives the extremes and counts, written only on success
 *  @param dnl optional (NULL): 2^N entries by code, LSB; NaN for codes not
 *         measured; a missing code reads -1
 *  @param inl optional (NULL): 2^N entries by code, LSB; NaN for codes not
 *         measured
 *  @param codes_length entries of dnl and inl (0 when both are NULL)
 *  @param missing_codes optional (NULL): receives the first missing_capacity
 *         missing codes, ascending; result->missing_count tells how many
 *  @param missing_capacity entries of missing_codes
 *  @return 0; OMRA_ERR_ANALYSIS_ARGUMENT (null codes or result, resolution not
 *          1..24, unknown encoding); OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES (no
 *          sample); OMRA_ERR_ANALYSIS_CODE_RANGE (a value outside the N-bit
 *          range, or fewer than three codes occurred);
 *          OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL (dnl or inl given with
 *          codes_length below 2^N); OMRA_ERR_ANALYSIS_NO_MEMORY */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeLinearity(
    const double *codes, uint64_t samples, uint32_t resolution_bits, int32_t encoding,
    OmraLinearityResult *result, double *dnl, double *inl, uint32_t codes_length,
    uint32_t *missing_codes, uint32_t missing_capacity);

/** @brief omraAnalyzeLinearity for 16-bit sample words.
 *  @param words the samples
 *  @param samples as omraAnalyzeLinearity
 *  @param resolution_bits as omraAnalyzeLinearity
 *  @param encoding as omraAnalyzeLinearity
 *  @param result as omraAnalyzeLinearity
 *  @param dnl as omraAnalyzeLinearity
 *  @param inl as omraAnalyzeLinearity
 *  @param codes_length as omraAnalyzeLinearity
 *  @param missing_codes as omraAnalyzeLinearity
 *  @param missing_capacity as omraAnalyzeLinearity
 *  @return as omraAnalyzeLinearity */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeLinearityWords(
    const uint16_t *words, uint64_t samples, uint32_t resolution_bits, int32_t encoding,
    OmraLinearityResult *result, double *dnl, double *inl, uint32_t codes_length,
    uint32_t *missing_codes, uint32_t missing_capacity);

/** @brief Whether a sine's samples met enough of its phases for a histogram
 *         linearity analysis (omraAnalyzeLinearity reads code widths only
 *         when they did).
 *
 *  A frequency near p/q of the rate meets about q phases over and over; the
 *  histogram of N-bit codes needs pi x 2^N of them, so that the step between
 *  phases at the steepest point of a full-scale sine stays under one code.
 *
 *  @param codes the samples
 *  @param samples how many, at least 16
 *  @param resolution_bits N, 1..24
 *  @param encoding OMRA_ENCODING_*
 *  @param phases receives the phases met: the inverse of the widest gap
 *         between them, in turns (may be NULL)
 *  @param phases_needed receives pi x 2^N, rounded up (may be NULL)
 *  @param suggested_cycles receives the cycle count nearest the sine's that
 *         is odd and prime to `samples`: suggested_cycles / samples x Fs is a
 *         Fin that meets every phase (may be NULL)
 *  @return 0; OMRA_ERR_ANALYSIS_ARGUMENT (null codes, resolution not 1..24,
 *          unknown encoding, a sample not finite);
 *          OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES (fewer than 16);
 *          OMRA_ERR_ANALYSIS_NO_MEMORY */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraLinearityPhases(const double *codes, uint64_t samples,
                                                                 uint32_t resolution_bits,
                                                                 int32_t encoding, uint64_t *phases,
                                                                 uint64_t *phases_needed,
                                                                 uint64_t *suggested_cycles);

/** @brief The coherent input frequency nearest a wanted one.
 *
 *  cycles/samples x fs_hz with a cycle count that is odd and prime to
 *  `samples`, so that every sample meets a different phase of the sine, and
 *  whose harmonics H2..H5, folded into the first Nyquist zone, each lie more
 *  than one bin from DC and from Nyquist and more than two bins from the
 *  fundamental and from one another (so that no harmonic meets another tone's
 *  span, even without a window off a whole bin). Ties go to the lower
 *  frequency.
 *
 *  @param fs_hz sampling rate, positive
 *  @param fin_hz wanted input frequency, positive; may lie above Fs/2
 *  @param samples N, at least 4
 *  @param coherent_fin_hz receives the frequency (may be NULL)
 *  @param cycles receives the cycle count in N samples (may be NULL)
 *  @return 0, or OMRA_ERR_ANALYSIS_ARGUMENT (fs_hz or fin_hz not positive and
 *          finite, fewer than 4 samples, or no such count below 2^53) */
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraCoherentFrequency(double fs_hz, double fin_hz,
                                                                   uint32_t samples,
                                                                   double *coherent_fin_hz,
                                                                   uint64_t *cycles);

#ifdef __cplusplus
}
#endif

#endif /* OMRA_ANALYSIS_H */

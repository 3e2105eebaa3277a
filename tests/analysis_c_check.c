/* The analysis library as a C host (or ctypes) meets it: loaded at run time,
 * every function bound by its plain name, an ideal 12-bit sine analysed, the
 * results row and the statuses of bad calls checked.
 *
 *   analysis_c_check LIBRARY      (omra_analysis.dll or libomra_analysis.so)
 *
 * Prints what differs and exits 1, or exits 0. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "omra/analysis.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Loads the library named on the command line, binds its functions by name, then runs the checks
   in one straight pass. The coherent frequency found first gives the cycle count, which shapes the
   sine held in codes and words, which the spectrum and linearity checks then analyse. A missing
   export ends the run before any library call, whereas a failed check is only counted. The order
   matters, since options and codes are altered along the way. */
typedef const char *(OMRA_ANALYSIS_CALL *VersionFn)(void);
typedef const char *(OMRA_ANALYSIS_CALL *StatusTextFn)(int32_t);
typedef const char *(OMRA_ANALYSIS_CALL *WarningTextFn)(uint32_t);
typedef const char *(OMRA_ANALYSIS_CALL *WindowNameFn)(int32_t);
typedef void(OMRA_ANALYSIS_CALL *DefaultsFn)(OmraSpectrumOptions *);
/* These types are kept in step with omra/analysis.h by hand: the casts in main accept any function
   type, so a differing parameter would show up only when the call runs. */
typedef int32_t(OMRA_ANALYSIS_CALL *SpectrumFn)(const double *, uint32_t, uint32_t,
                                                const OmraSpectrumOptions *, OmraSpectrumResult *,
                                                double *, uint32_t);
typedef int32_t(OMRA_ANALYSIS_CALL *SpectrumWordsFn)(const uint16_t *, uint32_t, uint32_t,
                                                     const OmraSpectrumOptions *,
                                                     OmraSpectrumResult *, double *, uint32_t);
typedef int32_t(OMRA_ANALYSIS_CALL *LinearityFn)(const double *, uint64_t, uint32_t, int32_t,
                                                 OmraLinearityResult *, double *, double *,
                                                 uint32_t, uint32_t *, uint32_t);
typedef int32_t(OMRA_ANALYSIS_CALL *LinearityWordsFn)(const uint16_t *, uint64_t, uint32_t,
                                                      int32_t, OmraLinearityResult *, double *,
                                                      double *, uint32_t, uint32_t *, uint32_t);
typedef int32_t(OMRA_ANALYSIS_CALL *CoherentFn)(double, double, uint32_t, double *, uint64_t *);
typedef int32_t(OMRA_ANALYSIS_CALL *PhasesFn)(const double *, uint64_t, uint32_t, int32_t, uint64_t *,
                                              uint64_t *, uint64_t *);

/* Untyped so that one declaration holds either a Windows HMODULE or a dlopen handle. */
static void *library;
static int failures;

/* Returns a generic function pointer that main casts to the real type; C lets a function pointer
   make that round trip, but it must be cast back before it is called. */
static void (*bindFunction(const char *name))(void) {
    void (*function)(void) = 0;
#if defined(_WIN32)
    FARPROC address = GetProcAddress((HMODULE)library, name);
    function = (void (*)(void))address;
#else
    void *address = dlsym(library, name);
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bytes are
       copied instead. */
    memcpy(&function, &address, sizeof function);
#endif
    if (!function) {
        /* Counted, not fatal, so one run lists every missing name before main gives up. */
        printf("%s: not exported\n", name);
        ++failures;
    }
    return function;
}

static void expect(int ok, const char *what) {
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

/* SAMPLES and 1 << BITS both come to 4096 but differ in meaning: the first is the record length,
   the second the number of codes. Changing either also upsets the literal numbers expected below. */
#define SAMPLES 4096
#define BITS 12

int main(int argc, char **argv) {
    /* The spectrum has 4096 / 2 + 1 = 2049 bins, counting both DC and half the sampling rate; dnl
       has one entry per code. Static storage keeps some 80 KB off the stack. */
    static double codes[SAMPLES], spectrum[SAMPLES / 2 + 1], dnl[1 << BITS];
    static uint16_t words[SAMPLES];
    static uint32_t missing[4];
    const double pi = 3.14159265358979323846;
    OmraSpectrumOptions options;
    OmraSpectrumResult result;
    OmraLinearityResult lin;
    double fin = 0;
    uint64_t cycles = 0;
    int i;

    if (argc < 2) {
        printf("usage: analysis_c_check LIBRARY\n");
        return 1;
    }
#if defined(_WIN32)
    library = (void *)LoadLibraryA(argv[1]);
#else
    /* RTLD_NOW resolves symbols during the load, so an unresolved function fails here and not
       halfway through the checks. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) {
        printf("cannot load %s\n", argv[1]);
        return 1;
    }
    VersionFn version = (VersionFn)bindFunction("omraAnalysisVersion");
    StatusTextFn statusText = (StatusTextFn)bindFunction("omraAnalysisStatusText");
    WarningTextFn warningText = (WarningTextFn)bindFunction("omraAnalysisWarningText");
    WindowNameFn windowName = (WindowNameFn)bindFunction("omraAnalysisWindowName");
    DefaultsFn defaults = (DefaultsFn)bindFunction("omraDefaultSpectrumOptions");
    SpectrumFn spectrumOf = (SpectrumFn)bindFunction("omraAnalyzeSpectrum");
    SpectrumWordsFn spectrumOfWords = (SpectrumWordsFn)bindFunction("omraAnalyzeSpectrumWords");
    LinearityFn linearity = (LinearityFn)bindFunction("omraAnalyzeLinearity");
    LinearityWordsFn linearityOfWords = (LinearityWordsFn)bindFunction("omraAnalyzeLinearityWords");
    CoherentFn coherent = (CoherentFn)bindFunction("omraCoherentFrequency");
    PhasesFn phasesOf = (PhasesFn)bindFunction("omraLinearityPhases");
    uint64_t phases = 0, needed = 0, suggested = 0;
    /* Every pointer is called without a further test, so none may be null past this point. */
    if (failures)
        return 1;

    expect(strcmp(version(), "1.0.0") == 0, "version 1.0.0");
    /* A cycle is 1e6 / 4096 = 244.14 Hz wide, so 100 kHz is 409.6 cycles. 410 is nearer but shares
       the factor 2 with 4096 and would repeat phases; 409 does not, giving fin = 99853.5 Hz. */
    expect(coherent(1e6, 100e3, SAMPLES, &fin, &cycles) == 0 && cycles == 409,
           "409 cycles nearest 100 kHz in 4096 samples at 1 MHz");
    /* The same outputs are passed again, and the sine below uses cycles, so this also relies on a
       refused call leaving them alone. */
    expect(coherent(0, 100e3, SAMPLES, &fin, &cycles) == OMRA_ERR_ANALYSIS_ARGUMENT,
           "no sampling rate: 260");

    for (i = 0; i < SAMPLES; ++i) {
        /* Reducing in whole numbers first keeps the angle within one turn: for i = 11, 409 x 11 =
           4499 becomes 403. */
        double phase = 2 * pi * (double)((cycles * (uint64_t)i) % SAMPLES) / SAMPLES;
        /* Adding 0.5 before floor rounds to nearest. A sine of -1 gives 1, 0 gives 2048 and +1
           gives 4095, so code 0 never occurs. */
        codes[i] = floor(2047.5 + 2047 * sin(phase) + 0.5);
        words[i] = (uint16_t)codes[i];
    }
    /* 409 cycles prime to 4096: every phase met, fewer than a 12-bit
       histogram's pi x 4096. */
    expect(phasesOf(codes, SAMPLES, BITS, 0, &phases, &needed, &suggested) == 0 && phases == SAMPLES &&
               needed == 12868 && suggested == 409,
           "4096 phases met of the 12868 a 12-bit histogram needs");
    /* The defaults go in first, since options is uninitialised and filling it later would
       overwrite the two fields set here. */
    defaults(&options);
    options.fs_hz = 1e6;
    options.resolution_bits = BITS;
    expect(spectrumOf(codes, 1, SAMPLES, &options, &result, spectrum, SAMPLES / 2 + 1) == 0,
           "ideal sine analysed");
    /* The ideal figure is 6.02 x 12 + 1.76 = 74.0 dB, so 73.7 to 74.3 passes. */
    expect(fabs(result.record.SNR_FS - (6.02 * BITS + 1.76)) < 0.3, "SNR_FS of 12 bits");
    expect(fabs(result.record.Fin - fin / 1e6) < 1e-9 && result.record.Fs == 1.0,
           "Fin and Fs in MHz");
    expect(result.harmonic_count == 5 && result.harmonics[0].order == 2, "H2..H6");
    expect(result.coherent == 1 && result.warnings == 0, "coherent, no warning");
    /* With 409 whole cycles in the record, the tone falls exactly on bin 409. */
    expect(fabs(spectrum[409] - result.record.Vin) < 1e-6, "the tone's bin reads Vin");
    expect(spectrumOf(codes, 1, SAMPLES, &options, &result, spectrum, 100) ==
               OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL,
           "short spectrum buffer: 263");
    /* A null spectrum of length 0 is accepted: the array is optional, and only a given one that is
       too short is refused. */
    expect(spectrumOfWords(words, 1, SAMPLES, &options, &result, 0, 0) == 0 &&
               fabs(result.record.SNR_FS - (6.02 * BITS + 1.76)) < 0.3,
           "the same from words");
    expect(spectrumOf(codes, 1, 8, &options, &result, 0, 0) == OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES,
           "8 samples: 261");
    expect(spectrumOf(0, 1, SAMPLES, &options, &result, 0, 0) == OMRA_ERR_ANALYSIS_ARGUMENT,
           "no codes: 260");
    /* Only the window changes, so the refusal can have no other cause; it is replaced before the
       next call. */
    options.window = 7;
    expect(spectrumOf(codes, 1, SAMPLES, &options, &result, 0, 0) == OMRA_ERR_ANALYSIS_ARGUMENT,
           "unknown window: 260");
    options.window = OMRA_WINDOW_BLACKMAN_HARRIS_4;
    expect(spectrumOf(codes, 1, SAMPLES, &options, &result, 0, 0) == 0 &&
               result.leakage_bins == 4 && result.window == OMRA_WINDOW_BLACKMAN_HARRIS_4,
           "a window's span");

    /* The sine takes at most 2049 distinct values, so at least 2047 codes are absent. The missing
       list has room for 4, yet success is expected, unlike with a short spectrum or DNL buffer. */
    expect(linearity(codes, SAMPLES, BITS, OMRA_ENCODING_OFFSET_BINARY, &lin, dnl, 0, 1 << BITS,
                     missing, 4) == 0,
           "histogram of the sine");
    expect(lin.first_code == 1 && lin.last_code == 4095 && lin.codes == 4096,
           "codes of the sine");
    /* dnl is indexed by code, so entry 1 belongs to first_code and entry 2 is the first one
       measured. NaN marks an unmeasured code and needs isnan, as it equals nothing. */
    expect(isnan(dnl[1]) && !isnan(dnl[2]), "end codes not measured");
    expect(linearityOfWords(words, SAMPLES, BITS, OMRA_ENCODING_OFFSET_BINARY, &lin, dnl, 0, 10,
                            0, 0) == OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL,
           "short DNL buffer: 263");
    /* This spoils the record, as 12 bits end at 4095, so any check needing the clean sine in codes
       belongs above. */
    codes[5] = 5000;
    expect(linearity(codes, SAMPLES, BITS, 0, &lin, 0, 0, 0, 0, 0) == OMRA_ERR_ANALYSIS_CODE_RANGE,
           "a code above 12 bits: 264");

    expect(strcmp(statusText(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL),
                  "analysis library: no fundamental: the largest tone or the given Fin lies in the "
                  "DC span, or no tone stands 20 dB above the average noise bin") == 0,
           "status text");
    /* An unknown status still gets a text, while an unknown warning or window gives null, so
       callers must test those two before printing. */
    expect(strcmp(statusText(12345), "unknown status") == 0, "unknown status");
    expect(warningText(OMRA_WARN_CLIPPED) != 0 && warningText(3) == 0, "warning texts");
    expect(strcmp(windowName(OMRA_WINDOW_FLAT_TOP), "flat-top") == 0 && windowName(9) == 0,
           "window names");

    if (failures == 0)
        printf("analysis library: every check passed\n");
    /* Returns 1 and not the count, because POSIX keeps only the low 8 bits of an exit status and
       256 failures would read as success. */
    return failures ? 1 : 0;
}

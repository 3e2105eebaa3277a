/* A C host of the Windows DLLs that needs nothing but kernel32: it finds the
 * boards, reads all of the converter's registers, captures, analyses the
 * capture with omra_analysis.dll and closes the boards, printing one line a
 * step. Built two ways:
 *   - by MinGW, loading omra.dll and omra_analysis.dll by their full paths
 *     (the folder of this program) and binding the exports by name;
 *   - with OMRA_HOST_LINKED, by clang in MSVC mode and lld-link against the
 *     MSVC import libraries omra.lib and omra_analysis.lib, with no C
 *     runtime at all (no MSVC headers or libraries are needed).
 * Exit code 0 when every step gave status 0 and the analysis found the
 * capture's tone. */
#include "omra/analysis.h"
#include "omra/omra.h"

/* The few kernel32 functions used, as documented. */
#define HOST_API __declspec(dllimport) __stdcall
typedef unsigned short wchar;
HOST_API void *GetStdHandle(unsigned long which);
HOST_API int WriteFile(void *file, const void *bytes, unsigned long count, unsigned long *written,
                       void *overlapped);
HOST_API void ExitProcess(unsigned int code);
#if !defined(OMRA_HOST_LINKED)
HOST_API unsigned long GetModuleFileNameW(void *module, wchar *path, unsigned long size);
HOST_API void *LoadLibraryExW(const wchar *path, void *reserved, unsigned long flags);
HOST_API void (*GetProcAddress(void *module, const char *name))(void);
#endif

#if defined(OMRA_HOST_LINKED)
/* Floating point without a C runtime: the linker looks for this symbol. */
int _fltused = 0;
#endif

static void put(const char *text) {
    unsigned long n = 0, written = 0;
    while (text[n]) ++n;
    WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

/* 32-bit arithmetic: 64-bit division is a C runtime helper on x86. */
static void putNumber(long value) {
    char digits[16];
    int at = 15;
    int negative = value < 0;
    unsigned long v = negative ? 0ul - (unsigned long)value : (unsigned long)value;
    digits[at] = 0;
    do {
        digits[--at] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) digits[--at] = '-';
    put(digits + at);
}

static void step(const char *what, int32_t status) {
    put(what);
    put(": status ");
    putNumber(status);
    put("\n");
}

#if defined(OMRA_HOST_LINKED)
#define BIND(library, name) 1
#define CALL(name) name
#else
/* The exports' types: the prototypes of the headers. */
static struct {
    int32_t(OMRA_CALL *omraSearchBoard)(uint32_t *, void **, uint32_t *, uint8_t *);
    int32_t(OMRA_CALL *omraADCReadAllRegisters)(uint32_t, uint8_t *);
    int32_t(OMRA_CALL *omraSetVraxAcquisitionMode)(uint32_t, void *, uint32_t, uint8_t, uint8_t,
                                                   uint8_t, uint8_t, uint16_t *, uint16_t *);
    int32_t(OMRA_CALL *omraCloseBoard)(uint32_t, void *, uint32_t);
    void(OMRA_ANALYSIS_CALL *omraDefaultSpectrumOptions)(OmraSpectrumOptions *);
    int32_t(OMRA_ANALYSIS_CALL *omraAnalyzeSpectrumWords)(const uint16_t *, uint32_t, uint32_t,
                                                          const OmraSpectrumOptions *,
                                                          OmraSpectrumResult *, double *,
                                                          uint32_t);
} fn;
#define BIND(library, name) ((*(void (**)(void)) & fn.name = GetProcAddress(library, #name)) != 0)
#define CALL(name) fn.name

/* A DLL from this program's folder, by its full path. */
static void *loadBeside(const wchar *name) {
    static wchar path[1024];
    unsigned long length = GetModuleFileNameW(0, path, 1024);
    if (length == 0 || length >= 1024) return 0;
    while (length > 0 && path[length - 1] != '\\') --length;
    for (int i = 0; name[i] && length < 1023; ++i) path[length++] = name[i];
    path[length] = 0;
    return LoadLibraryExW(path, 0, 0);
}
#endif

#define SAMPLES 4096
static uint16_t channel0[SAMPLES], channel1[SAMPLES];
static uint8_t registers[64];
static OmraSpectrumOptions options;
static OmraSpectrumResult result;

static int run(void) {
#if !defined(OMRA_HOST_LINKED)
    static const wchar omraName[] = {'o', 'm', 'r', 'a', '.', 'd', 'l', 'l', 0};
    static const wchar analysisName[] = {'o', 'm', 'r', 'a', '_', 'a', 'n', 'a', 'l', 'y',
                                         's', 'i', 's', '.', 'd', 'l', 'l', 0};
    void *omra = loadBeside(omraName);
    void *analysis = loadBeside(analysisName);
    if (!omra || !analysis) {
        put("cannot load omra.dll or omra_analysis.dll from this program's folder\n");
        return 1;
    }
#endif
    if (!BIND(omra, omraSearchBoard) || !BIND(omra, omraADCReadAllRegisters) ||
        !BIND(omra, omraSetVraxAcquisitionMode) || !BIND(omra, omraCloseBoard) ||
        !BIND(analysis, omraDefaultSpectrumOptions) || !BIND(analysis, omraAnalyzeSpectrumWords)) {
        put("an export is missing\n");
        return 2;
    }

    uint32_t fpga = 0, converter = 0;
    void *fifo = 0;
    uint8_t deviceType = 0;
    int32_t status = CALL(omraSearchBoard)(&fpga, &fifo, &converter, &deviceType);
    step("search", status);
    if (status != 0) return 3;
    int failed = 0;

    status = CALL(omraADCReadAllRegisters)(converter, registers);
    step("read all registers", status);
    failed |= status != 0;

    status = CALL(omraSetVraxAcquisitionMode)(fpga, fifo, SAMPLES, 0, 0, 0, deviceType, channel0,
                                             channel1);
    step("capture", status);
    failed |= status != 0;

    CALL(omraDefaultSpectrumOptions)(&options);
    options.fs_hz = 10e6;
    options.resolution_bits = 12;
    status = CALL(omraAnalyzeSpectrumWords)(channel0, 1, SAMPLES, &options, &result, 0, 0);
    step("analysis", status);
    failed |= status != 0;
    put("fundamental bin ");
    putNumber(result.fundamental_bin);
    put(", ENOB ");
    putNumber((long)(result.enob_fs * 100.0));
    put(" hundredths of a bit\n");
    failed |= result.fundamental_bin == 0;

    status = CALL(omraCloseBoard)(fpga, fifo, converter);
    step("close", status);
    failed |= status != 0;
    return failed ? 4 : 0;
}

#if defined(OMRA_HOST_LINKED)
/* The entry point, with no C runtime to call main. */
void hostEntry(void) { ExitProcess((unsigned int)run()); }
#else
int main(void) { return run(); }
#endif

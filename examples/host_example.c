/* A host program in C: loads the omra library at run time, binds the exports
 * it needs by name, finds the boards, reads the converter's identification
 * registers, captures a few samples and closes the boards.
 *
 *   Windows:  host_example [omra.dll]      (FTCSPI.dll and FTD2XX.dll beside it)
 *   Linux:    host_example [libomra.so]    (OMRA_PLATFORM=sim for the simulated bench)
 *
 * The capture writes its trace file test.txt into the current directory. */
#include <stdio.h>
#include <string.h>

#include "omra/omra.h"

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "omra.dll"
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libomra.so"
#endif

/* The exports' types: the prototypes of omra.h, with its calling convention. */
typedef int32_t(OMRA_CALL *SearchBoardFn)(uint32_t *, void **, uint32_t *, uint8_t *);
typedef int32_t(OMRA_CALL *ReadRegListFn)(const uint32_t *, uint32_t, const uint16_t *,
                                          uint8_t *);
typedef int32_t(OMRA_CALL *AcquisitionModeFn)(uint32_t, void *, uint32_t, uint8_t, uint8_t,
                                              uint8_t, uint8_t, uint16_t *, uint16_t *);
typedef int32_t(OMRA_CALL *CloseBoardFn)(uint32_t, void *, uint32_t);

/* Address of an export, or 0 when the library does not have it. */
static void (*bindExport(void *library, const char *name))(void) {
    void (*function)(void) = 0;
#if defined(_WIN32)
    FARPROC address = GetProcAddress((HMODULE)library, name);
    function = (void (*)(void))address;
#else
    void *address = dlsym(library, name);
    memcpy(&function, &address, sizeof function); /* POSIX: code and data pointers agree */
#endif
    if (!function) printf("%s: not exported\n", name);
    return function;
}

#define SAMPLES 8

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
#if defined(_WIN32)
    void *library = (void *)LoadLibraryA(path);
#else
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) {
        printf("cannot load %s\n", path);
        return 1;
    }

    SearchBoardFn searchBoard = (SearchBoardFn)bindExport(library, "omraSearchBoard");
    ReadRegListFn readRegList = (ReadRegListFn)bindExport(library, "omraReadRegList");
    AcquisitionModeFn acquire = (AcquisitionModeFn)bindExport(library, "omraSetVraxAcquisitionMode");
    CloseBoardFn closeBoard = (CloseBoardFn)bindExport(library, "omraCloseBoard");
    if (!searchBoard || !readRegList || !acquire || !closeBoard) return 2;

    uint32_t fpga = 0, converter = 0;
    void *fifo = 0;
    uint8_t deviceType = 0;
    int32_t status = searchBoard(&fpga, &fifo, &converter, &deviceType);
    printf("search: status %d, capture board %s, converter %s, device type %u\n", (int)status,
           fpga && fifo ? "found" : "missing", converter ? "found" : "missing",
           (unsigned)deviceType);
    if (status != OMRA_OK) return 3;

    const uint16_t addresses[2] = {0x0000, 0x0001};
    uint8_t values[2] = {0, 0};
    status = readRegList(&converter, 2, addresses, values);
    printf("registers 0, 1: status %d, values %02x %02x\n", (int)status, values[0], values[1]);
    int failed = status != OMRA_OK;

    uint16_t channel0[SAMPLES], channel1[SAMPLES];
    memset(channel0, 0, sizeof channel0);
    memset(channel1, 0, sizeof channel1);
    status = acquire(fpga, fifo, SAMPLES, 0, 0, 0, deviceType, channel0, channel1);
    printf("capture of %d samples: status %d\n", SAMPLES, (int)status);
    failed |= status != OMRA_OK;
    for (int i = 0; i < SAMPLES; ++i)
        printf("  %d: %5u %5u\n", i, (unsigned)channel0[i], (unsigned)channel1[i]);

    status = closeBoard(fpga, fifo, converter);
    printf("close: status %d\n", (int)status);
    failed |= status != OMRA_OK;

#if defined(_WIN32)
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
    return failed ? 4 : 0;
}

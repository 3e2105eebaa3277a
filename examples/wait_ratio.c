/* How long the waiting exports take against the waits the protocol asks for:
 * reading all converter registers (62 waits of 10 ms), a register list of
 * 100 writes (100 waits of 10 ms) and a forced calibration (280 ms of waits).
 * Each runs `rounds` times; the program prints the mean time of one run and
 * its ratio to the waits. On Windows the library holds a 1 ms timer
 * resolution while an export runs, so the ratio stays close to 1; without
 * it a 10 ms Sleep lasts a whole 15.6 ms tick.
 *
 *   wait_ratio [rounds]     (default 3)
 *
 * It needs a bench whose devices answer: the boards, or on Windows the
 * stand-in device libraries of the test suite. The register list writes one
 * register's own value back, so it changes nothing; the calibration does
 * what a forced calibration does (mode 0, first row). On a simulated bench
 * the waits are virtual and the ratio says nothing. */
#include <stdio.h>
#include <stdlib.h>

#include "omra/omra.h"

#if defined(_WIN32)
#include <windows.h>
static double nowMs(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}
#endif

#define LIST_WRITES 100
#define LIST_FILE "wait_ratio_list.txt"

static uint32_t converter;
static uint8_t registers[61];

static int32_t readAll(void) { return omraADCReadAllRegisters(converter, registers); }

static int32_t registerList(void) { return omraWriteFileToReg(&converter, LIST_FILE); }

static int32_t calibrate(void) {
    OMRA_ADC_CalBiasDllVal bias;
    return omraADCForceCalibration(converter, 0, 0, 0, 0, &bias);
}

struct Operation {
    const char *name;
    int32_t (*run)(void);
    double waitsMs; /* the sum of the waits one run makes */
};

int main(int argc, char **argv) {
    const int rounds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 3;
    uint32_t fpga = 0;
    void *fifo = 0;
    uint8_t deviceType = 0;
    int32_t status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    if (status != OMRA_OK || converter == 0) {
        printf("no bench: omraSearchBoard gave %d\n", (int)status);
        return 1;
    }

    /* A list of one register's own value, written back again and again. */
    {
        const uint16_t address = 0x0020;
        uint8_t value = 0;
        uint16_t addresses[LIST_WRITES];
        uint8_t values[LIST_WRITES];
        int i;
        status = omraReadRegList(&converter, 1, &address, &value);
        for (i = 0; i < LIST_WRITES; ++i) {
            addresses[i] = address;
            values[i] = value;
        }
        if (status == OMRA_OK)
            status = omraWriteRegListToFile(LIST_FILE, "r", addresses, values, 1, LIST_WRITES);
        if (status != OMRA_OK) {
            printf("cannot make the register list: %d\n", (int)status);
            return 1;
        }
    }

    {
        const struct Operation operations[] = {
            {"read all registers", readAll, 62 * 10.0},
            {"register list of 100 writes", registerList, LIST_WRITES * 10.0},
            {"forced calibration", calibrate, 280.0},
        };
        int failed = 0;
        size_t k;
        printf("%-28s %10s %12s %7s\n", "export", "waits ms", "measured ms", "ratio");
        for (k = 0; k < sizeof operations / sizeof operations[0]; ++k) {
            double total = 0;
            int r;
            for (r = 0; r < rounds; ++r) {
                const double start = nowMs();
                status = operations[k].run();
                total += nowMs() - start;
                if (status != OMRA_OK) {
                    printf("%s: status %d\n", operations[k].name, (int)status);
                    failed = 1;
                }
            }
            printf("%-28s %10.0f %12.1f %7.3f\n", operations[k].name, operations[k].waitsMs,
                   total / rounds, total / rounds / operations[k].waitsMs);
        }
        remove(LIST_FILE);
        omraCloseBoard(fpga, fifo, converter);
        return failed;
    }
}

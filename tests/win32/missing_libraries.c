/* Run beside omra.dll where the device libraries are missing, or lack the
 * functions it takes from them: every export still returns a status, the
 * one of a device library that could not be loaded, and nothing crashes.
 * The x64 DLL's own backend knows without its library that a handle was
 * never opened: the search says the library is missing, the rest that
 * their handle is invalid. */
#include <stdio.h>

#include "omra/omra.h"

int main(void) {
    const uint16_t addresses[1] = {0x0020};
    const uint8_t values[1] = {0x5A};
    uint8_t all[61];
    uint32_t fpga = 0, converter = 0;
    void *fifo = 0;
    uint8_t deviceType = 0;
    struct {
        const char *call;
        int32_t status;
    } results[4];
    int failed = 0;
    results[0].call = "omraSearchBoard";
    results[0].status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    results[1].call = "omraADCWriteRegisters";
    results[1].status = omraADCWriteRegisters(1, 1, addresses, values);
    results[2].call = "omraADCReadAllRegisters";
    results[2].status = omraADCReadAllRegisters(1, all);
    results[3].call = "omraCloseBoard";
    results[3].status = omraCloseBoard(0, 0, 1);
    for (int i = 0; i < 4; ++i) {
        printf("%s: %d\n", results[i].call, (int)results[i].status);
#if defined(_WIN64)
        const int32_t wanted = i == 0 ? OMRA_ERR_DEVICE_LIBRARY : 1;
#else
        const int32_t wanted = OMRA_ERR_DEVICE_LIBRARY;
#endif
        if (results[i].status != wanted) failed = 1;
    }
    return failed;
}

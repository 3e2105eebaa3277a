/* Run beside omra.dll where the device libraries are missing, or lack the
 * functions it takes from them: every export still returns a status, the
 * one of a device library that could not be loaded, and nothing crashes. */
#include <stdio.h>

#include "omra/omra.h"

int main(void) {
    const uint16_t addresses[1] = {0x0020};
    const uint8_t values[1] = {0x5A};
    uint8_t all[61];
    int32_t write = omraADCWriteRegisters(1, 1, addresses, values);
    int32_t readAll = omraADCReadAllRegisters(1, all);
    printf("write %d, read all %d\n", (int)write, (int)readAll);
    return write == OMRA_ERR_DEVICE_LIBRARY && readAll == OMRA_ERR_DEVICE_LIBRARY ? 0 : 1;
}

/* A C host of the installed library: searches the bench and asks the analysis
 * library for a coherent frequency. */
#include <stdio.h>

#include <omra/analysis.h>
#include <omra/omra.h>

int main(void) {
    uint32_t fpga = 0, converter = 0;
    void *fifo = 0;
    uint8_t deviceType = 0;
    int32_t status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    double fin = 0;
    uint64_t cycles = 0;
    int32_t coherent = omraCoherentFrequency(10e6, 1e6, 8192, &fin, &cycles);
    omraCloseBoard(fpga, fifo, converter);
    printf("search %d device type %u coherent %d cycles %llu\n", (int)status,
           (unsigned)deviceType, (int)coherent, (unsigned long long)cycles);
    return status == 0 && coherent == 0 ? 0 : 1;
}

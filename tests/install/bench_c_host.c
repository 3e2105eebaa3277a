/* A C host of the installed host library (omra/bench.h). */
#include <stdio.h>

#include <omra/bench.h>

int main(void) {
    uint16_t addresses[64];
    const uint32_t n = omra_readable_addresses(0, 0x143, addresses, 64);
    printf("host library: %u readable registers, status 251 is %s\n", (unsigned)n, omra_status_name(251));
    return n == 61 ? 0 : 1;
}

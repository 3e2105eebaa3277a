// A C++ host of the installed static library: binds the simulated bench by
// name, searches it and uses the C++ API beside the exports.
#include <cstdio>

#include <omra/bench.hpp>
#include <omra/omra.h>
#include <omra/platform.hpp>

int main() {
    if (omra::bindPlatform("sim") != 0) return 2;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    const std::int32_t status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    const auto readable = omra::readableRegisters();
    const omra::SampleFormat format = omra::sampleFormat(deviceType);
    omraCloseBoard(fpga, fifo, converter);
    std::printf("search %d readable %zu width %u\n", int(status), readable.size(), format.width);
    return status == 0 && readable.size() == 61 && format.width == 12 ? 0 : 1;
}

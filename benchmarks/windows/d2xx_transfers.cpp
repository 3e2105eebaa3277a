// The FTDI backend over the D2XX transport on x64 Windows, through the
// stand-in FTD2XX.dll and its chip emulator: the USB transfers each
// converter operation costs (aims, as over libftdi1: a register write is one
// bulk write, a read one write and one read), and the FIFO read-out rate
// against the emulated wire rate (aim: at least 0.95), in the emulator's
// virtual time. A plain program (Google Benchmark is not built for MinGW):
// run it under wine64 from the folder of the stand-ins.
//   d2xx_transfers [iterations] [fifo MiB]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/ftdi_emulator.hpp"
#include "sim/presets.hpp"
#include "standin_bench.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace {

using omra::usb::ftdi::FtdiBackend;

// A bench of the preset, its stand-in D2XX library attached, the boards found
// through a backend over the D2XX transport.
struct Boards {
    explicit Boards(const char *preset) : sim(preset) {
        status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    }
    ~Boards() { omraCloseBoard(fpga, fifo, converter); }

    omra::sim::Bench sim;
    omra::testing::AttachedBench attached{sim.bench};
    std::unique_ptr<omra::usb::ftdi::Transport> transport = omra::usb::ftdi::makeD2xxTransport();
    FtdiBackend backend{*transport, sim.bench};
    omra::ScopedPlatform bound{omra::Platform{&backend, &backend, &sim.bench}};
    std::int32_t status = -1;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
};

template <class Op>
bool countTransfers(const char *name, unsigned iterations, Op op) {
    Boards boards("both");
    if (boards.status != 0) {
        std::printf("%s: search failed: %d\n", name, int(boards.status));
        return false;
    }
    boards.backend.resetTransfers();
    for (unsigned i = 0; i < iterations; ++i) {
        if (const std::int32_t s = op(boards); s != 0) {
            std::printf("%s: failed: %d\n", name, int(s));
            return false;
        }
    }
    const auto &t = boards.backend.transfers();
    const double n = iterations;
    std::printf("%-28s %6.2f bulk writes  %6.2f bulk reads  %6.2f controls per operation\n",
                name, double(t.bulkWrites) / n, double(t.bulkReads) / n, double(t.controls) / n);
    return true;
}

bool fifoReadOut(std::size_t mebibytes) {
    const std::size_t bytes = mebibytes << 20;
    Boards boards("capture-only");
    if (boards.status != 0) {
        std::printf("FIFO read-out: search failed: %d\n", int(boards.status));
        return false;
    }
    omra::sim::SimBench &bench = boards.sim.bench;
    auto &fpgaFifo = *bench.chips[boards.sim.parts.captureChip].fifo;
    const std::vector<std::uint8_t> data(bytes, 0x5A);
    std::vector<std::uint8_t> block(omra::usb::fifoBlockBytes);
    if (boards.backend.purge(boards.fifo, omra::usb::purgeReceiveAndTransmit) != 0) {
        std::printf("FIFO read-out: purge failed\n");
        return false;
    }
    fpgaFifo.push(data.data(), data.size());
    const std::uint64_t start = bench.nowUs();
    for (std::size_t done = 0; done < bytes;) {
        omra::Word got = 0;
        const auto want = omra::Word(std::min<std::size_t>(block.size(), bytes - done));
        if (boards.backend.read(boards.fifo, block.data(), want, &got) != 0 || got != want) {
            std::printf("FIFO read-out: a read failed or came short\n");
            return false;
        }
        done += got;
    }
    const double seconds = double(bench.nowUs() - start) / 1e6;
    const double rate = double(bytes) / seconds;
    std::printf("FIFO read-out of %zu MiB:     %.0f bytes/s virtual, %.3f of the wire rate\n",
                mebibytes, rate, rate / omra::sim::FifoWire{}.wireBytesPerSecond);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::atoi(argv[1])) : 100;
    const std::size_t mebibytes = argc > 2 ? std::size_t(std::atoi(argv[2])) : 1;
    bool ok = countTransfers("converter register write", iterations, [](Boards &b) {
        const std::uint16_t address = 0x10;
        const std::uint8_t value = 0x5B;
        return omraADCWriteRegisters(b.converter, 1, &address, &value);
    });
    ok &= countTransfers("converter register read", iterations, [](Boards &b) {
        const std::uint16_t address = 0x10;
        std::uint8_t value = 0;
        return omraReadRegList(&b.converter, 1, &address, &value);
    });
    ok &= countTransfers("converter read-all", iterations / 10 + 1, [](Boards &b) {
        std::uint8_t values[61];
        return omraADCReadAllRegisters(b.converter, values);
    });
    ok &= fifoReadOut(mebibytes);
    return ok ? 0 : 1;
}

// The FTDI backend over the chip emulator: the USB transfers each converter
// operation costs (aims: a register write is one bulk write, a read one
// write and one read), and the FIFO read-out rate against the emulated wire
// rate (aim: at least 0.95), in the emulator's virtual time.
#if !defined(_WIN32)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/ftdi_emu_platform.hpp"

namespace {

struct Boards {
    explicit Boards(const char *preset) : emu(preset) {
        status = omraSearchBoard(&fpga, &fifo, &converter, &deviceType);
    }
    ~Boards() { omraCloseBoard(fpga, fifo, converter); }

    omra::sim::EmulatedBench emu;
    omra::ScopedPlatform bound{omra::Platform{&emu.backend, &emu.backend, &emu.sim.bench}};
    std::int32_t status = -1;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
};

// Runs op once per iteration and reports the transfers per operation.
template <class Op>
void countTransfers(benchmark::State &state, const char *preset, Op op) {
    Boards boards(preset);
    if (boards.status != 0) {
        state.SkipWithError(("search failed: " + std::to_string(boards.status)).c_str());
        return;
    }
    boards.emu.backend.resetTransfers();
    for (auto _ : state) {
        if (const std::int32_t s = op(boards); s != 0) {
            state.SkipWithError(("operation failed: " + std::to_string(s)).c_str());
            return;
        }
    }
    const auto &t = boards.emu.backend.transfers();
    const double n = double(state.iterations());
    state.counters["bulk_writes_per_op"] = double(t.bulkWrites) / n;
    state.counters["bulk_reads_per_op"] = double(t.bulkReads) / n;
    state.counters["controls_per_op"] = double(t.controls) / n;
}

void BM_FtdiConverterRegisterWrite(benchmark::State &state) {
    countTransfers(state, "both", [](Boards &b) {
        const std::uint16_t address = 0x10;
        const std::uint8_t value = 0x5B;
        return omraADCWriteRegisters(b.converter, 1, &address, &value);
    });
}
BENCHMARK(BM_FtdiConverterRegisterWrite);

void BM_FtdiConverterRegisterRead(benchmark::State &state) {
    countTransfers(state, "both", [](Boards &b) {
        const std::uint16_t address = 0x10;
        std::uint8_t value = 0;
        return omraReadRegList(&b.converter, 1, &address, &value);
    });
}
BENCHMARK(BM_FtdiConverterRegisterRead);

void BM_FtdiConverterReadAll(benchmark::State &state) {
    countTransfers(state, "both", [](Boards &b) {
        std::uint8_t values[61];
        return omraADCReadAllRegisters(b.converter, values);
    });
}
BENCHMARK(BM_FtdiConverterReadAll);

// The capture board's FIFO channel read in 4096-byte blocks, as a capture
// reads it out, with the FPGA's bytes waiting to cross the wire.
void BM_FtdiFifoReadOut(benchmark::State &state) {
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    Boards boards("capture-only");
    if (boards.status != 0) {
        state.SkipWithError(("search failed: " + std::to_string(boards.status)).c_str());
        return;
    }
    auto &bench = boards.emu.sim.bench;
    auto &chip = boards.emu.emulator.chips[boards.emu.sim.parts.captureChip];
    auto &fpgaFifo = *bench.chips[chip.benchChip].fifo;
    const std::vector<std::uint8_t> data(bytes, 0x5A);
    std::vector<std::uint8_t> block(omra::usb::fifoBlockBytes);
    double virtualUs = 0;
    std::size_t moved = 0;
    for (auto _ : state) {
        if (bench.openHandles() == 0 ||
            boards.emu.backend.purge(boards.fifo, omra::usb::purgeReceiveAndTransmit) != 0) {
            state.SkipWithError("purge failed");
            return;
        }
        fpgaFifo.push(data.data(), data.size());
        const std::uint64_t start = bench.nowUs();
        for (std::size_t done = 0; done < bytes;) {
            omra::Word got = 0;
            const omra::Word want = omra::Word(std::min<std::size_t>(block.size(), bytes - done));
            if (boards.emu.backend.read(boards.fifo, block.data(), want, &got) != 0 || got != want) {
                state.SkipWithError("FIFO read failed or came short");
                return;
            }
            done += got;
        }
        virtualUs += double(bench.nowUs() - start);
        moved += bytes;
    }
    const double rate = double(moved) / (virtualUs / 1e6);
    state.counters["virtual_bytes_per_s"] = rate;
    state.counters["of_wire_rate"] = rate / chip.fifo.wireBytesPerSecond;
    state.SetBytesProcessed(std::int64_t(moved));
}
BENCHMARK(BM_FtdiFifoReadOut)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

#endif

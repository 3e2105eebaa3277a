// The preset benches and the boards and chips they are built from.
#include "sim/presets.hpp"

#include <algorithm>
#include <stdexcept>

namespace omra::sim {

// Builds simulated benches by preset name. Each add function fills a local SimChip, wires shared
// device models to its lines, moves it into the SimBench and returns its index; the two board
// builders also leave the models and that index in BenchParts, so a test holds the same objects
// the chip drives. applyPreset picks which builders run and with what settings, and the Bench
// constructor turns an unknown name into an exception. boundRecords then ties the trimming of the
// models' records to the trimming of the call log.
std::vector<std::uint8_t> makeIdentityRecord(char type, const std::array<std::string, 4> &texts) {
    std::vector<std::uint8_t> data;
    std::uint8_t starts[4];
    for (int k = 0; k < 4; ++k) {
        // Starts count from the first text byte, which is record byte 16, not from the record's
        // own start. The default capture-board texts give starts 0, 5, 25 and 36 and a length of
        // 43, terminators included. Starts and length are single bytes, so the texts with their
        // terminators must stay within 255 bytes.
        starts[k] = std::uint8_t(data.size());
        data.insert(data.end(), texts[k].begin(), texts[k].end());
        data.push_back(0);
    }
    // Sized once and copied into: GCC 12 at -O3 misreads an insert at the end
    // of a 16-byte vector as an out-of-bounds copy.
    std::vector<std::uint8_t> record(16 + data.size(), 0);
    std::copy(data.begin(), data.end(), record.begin() + 16);
    record[0] = 'E';
    record[1] = 'C';
    record[2] = std::uint8_t(type);
    record[4] = std::uint8_t(data.size());
    for (int k = 0; k < 4; ++k) record[5 + k] = starts[k];
    unsigned sum = 0;
    for (auto b : record) sum += b;
    // Byte 3 is still zero while the sum is taken, so this value brings the total to 0 modulo 256.
    // A sum that is already a multiple of 256 gives 0x100, which the cast turns into 0. Any byte
    // changed later needs this redone.
    record[3] = std::uint8_t(0x100 - (sum & 0xFF));
    return record;
}

std::size_t addAdcModule(SimBench &bench, BenchParts &parts, const ConverterConfig &config) {
    SimChip chip;
    chip.spiName = "ADC MODULE A";
    parts.converter = std::make_shared<ConverterModel>(config.g, config.s, config.v);
    chip.lines[0] = parts.converter;
    bench.addChip(std::move(chip));
    // The index can be read only after addChip has appended the chip. A second ADC module on the
    // same bench would overwrite this handle and the converter pointer.
    parts.adcChip = bench.chips.size() - 1;
    return parts.adcChip;
}

std::size_t addCaptureBoard(SimBench &bench, BenchParts &parts, const CaptureBoardConfig &config) {
    SimChip chip;
    chip.spiName = "VRAX A";
    chip.userMemory = config.userMemory.empty() ? makeIdentityRecord('V', config.identityTexts)
                                                : config.userMemory;
    chip.pin2RiseDelayMs = config.pin2RiseDelayMs;
    chip.pin2NeverRises = config.pin2NeverRises;
    parts.fpga = std::make_shared<FpgaRegisterPort>();
    parts.status = std::make_shared<StatusPort>(config.statusByte);
    parts.fifo = std::make_shared<FifoChannel>();
    parts.flash = std::make_shared<ConfigFlashModel>();
    // The register port has to exist before this line, since the synthesizer model takes it as an
    // argument and the clock control and capture engine are attached to it below.
    parts.synth = std::make_shared<SynthesizerModel>(parts.fpga);
    parts.clockControl = std::make_shared<ClockControlModel>();
    parts.fpga->attach(parts.clockControl);
    chip.lines[0] = parts.flash;
    chip.lines[3] = parts.synth;
    chip.lines[1] = parts.fpga;
    chip.lines[4] = parts.status;
    chip.fifo = parts.fifo;
    parts.source = std::make_shared<SignalSource>();
    parts.source->tone[1].frequencyHz = 2.5e6;
    parts.source->tone[1].level = 0.5;
    // The engine shares the FIFO given to the chip and the source kept in parts, so a test that
    // changes parts.source changes what the engine draws on.
    parts.capture = std::make_shared<CaptureEngine>(parts.fifo, parts.source);
    parts.capture->setupReadBits = config.setupReadBits;
    parts.fpga->attach(parts.capture);
    parts.fpga->regs[14] = config.register14;
    parts.fpga->regs[15] = config.register15;
    bench.addChip(std::move(chip));
    parts.captureChip = bench.chips.size() - 1;
    return parts.captureChip;
}

std::size_t addOtherChip(SimBench &bench, Word type, std::vector<std::uint8_t> userMemory) {
    SimChip chip;
    chip.spiName = "OTHER A";
    chip.type = type;
    chip.userMemory = std::move(userMemory);
    bench.addChip(std::move(chip));
    return bench.chips.size() - 1;
}

const std::vector<std::string> &presetNames() {
    // Nothing links this list to the comparisons in applyPreset; a new preset has to be added in
    // both places.
    static const std::vector<std::string> names{
        "both",       "adc-only",        "capture-only",  "none",      "adc-first",
        "not-ready",  "pin2-stuck",      "broken-identity", "foreign-board", "other-chip"};
    return names;
}

bool applyPreset(SimBench &bench, BenchParts &parts, std::string_view name) {
    if (name == "both") {
        addCaptureBoard(bench, parts);
        addAdcModule(bench, parts);
    } else if (name == "adc-only") {
        addAdcModule(bench, parts);
    } else if (name == "capture-only") {
        addCaptureBoard(bench, parts);
    } else if (name == "none") {
    } else if (name == "adc-first") {
        addAdcModule(bench, parts);
        addCaptureBoard(bench, parts);
    } else if (name == "not-ready") {
        CaptureBoardConfig config;
        // 0x3B is the default 0x3F with bit 2 cleared, so one of the five ready bits is missing.
        config.statusByte = 0x3B;
        addCaptureBoard(bench, parts, config);
        addAdcModule(bench, parts);
    } else if (name == "pin2-stuck") {
        CaptureBoardConfig config;
        config.pin2NeverRises = true;
        addCaptureBoard(bench, parts, config);
        addAdcModule(bench, parts);
    } else if (name == "broken-identity") {
        CaptureBoardConfig config;
        config.userMemory = makeIdentityRecord('V', config.identityTexts);
        // Flipping the lowest bit after the record is balanced moves the total by one, so it can
        // no longer be 0 modulo 256. The record is not empty, so addCaptureBoard uses it as it is
        // and does not build a fresh one.
        config.userMemory[3] ^= 0x01;
        addCaptureBoard(bench, parts, config);
        addAdcModule(bench, parts);
    } else if (name == "foreign-board") {
        addOtherChip(bench, 4, makeIdentityRecord('Z', {"ZEUS", "Pattern generator", "FW1", "SN7"}));
    } else if (name == "other-chip") {
        addOtherChip(bench, 6, makeIdentityRecord('V', {"VRAX", "not a serial engine", "", ""}));
    } else {
        return false;
    }
    return true;
}

Bench::Bench(std::string_view preset) {
    if (!applyPreset(bench, parts, preset))
        throw std::invalid_argument("unknown bench preset: " + std::string(preset));
}

namespace {

// Drops from the front, where the oldest records are. The size test keeps the iterator arithmetic
// in range; n of 0 empties the container.
template <class Records> void keepLast(Records &records, std::size_t n) {
    if (records.size() > n) records.erase(records.begin(), records.end() - std::ptrdiff_t(n));
}

}  // namespace

void Bench::boundRecords(std::size_t calls, std::size_t entries) {
    bench.logLimit = calls;
    // The callback captures this, so the Bench must stay at its address while the SimBench can
    // call it. Records are cut only when it runs and may exceed the limit in between. The null
    // tests cover presets that lack a board.
    bench.onLogTrimmed = [this, entries] {
        if (parts.capture) {
            keepLast(parts.capture->captures, entries);
            keepLast(parts.capture->readouts, entries);
        }
        if (parts.fpga) keepLast(parts.fpga->accesses, entries);
        if (parts.converter) {
            keepLast(parts.converter->writes, entries);
            keepLast(parts.converter->readAddresses, entries);
        }
        for (auto &chip : bench.chips)
            if (chip.fifo) keepLast(chip.fifo->written, entries);
    };
}

}  // namespace omra::sim

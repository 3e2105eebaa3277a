// Ready-made benches: both boards, the ADC module only, the capture board
// only, or nothing attached.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/capture_engine.hpp"
#include "sim/clock_control_model.hpp"
#include "sim/config_flash_model.hpp"
#include "sim/converter_model.hpp"
#include "sim/fpga_register_port.hpp"
#include "sim/sim_bench.hpp"
#include "sim/synthesizer_model.hpp"

namespace omra::sim {

// Bytes of an identity record: "EC", type, a balancing byte, length, four
// starts, the texts back to back; the whole record sums to 0 modulo 256.
std::vector<std::uint8_t> makeIdentityRecord(char type, const std::array<std::string, 4> &texts);

struct ConverterConfig {
    // Identification fields; the default names a 12-bit converter (code 27).
    std::uint8_t g = 0, s = 3, v = 2;
};

struct CaptureBoardConfig {
    std::uint8_t statusByte = 0x3F;     // bits 0..4 set: ready
    std::uint64_t pin2RiseDelayMs = 5;  // after the channel is initialised
    bool pin2NeverRises = false;
    std::array<std::string, 4> identityTexts{"VRAX", "Capture board rev B", "FW0203ABCD", "SN0042"};
    // When not empty, the user memory holds these bytes instead of the record.
    std::vector<std::uint8_t> userMemory;
    // Read-back fields of the FPGA: CaptureSetup bits 4..7, registers 14 and 15.
    std::uint8_t setupReadBits = 0x30;
    std::uint8_t register14 = 0x05;
    std::uint8_t register15 = 0x11;
};

// Handles to the models of a bench, for tests and for the tool.
struct BenchParts {
    std::size_t adcChip = SIZE_MAX;
    std::size_t captureChip = SIZE_MAX;
    std::shared_ptr<ConverterModel> converter;
    std::shared_ptr<FpgaRegisterPort> fpga;
    std::shared_ptr<StatusPort> status;
    std::shared_ptr<ConfigFlashModel> flash;
    std::shared_ptr<SynthesizerModel> synth;
    std::shared_ptr<ClockControlModel> clockControl;
    std::shared_ptr<FifoChannel> fifo;
    std::shared_ptr<CaptureEngine> capture;
    std::shared_ptr<SignalSource> source;
};

std::size_t addAdcModule(SimBench &bench, BenchParts &parts, const ConverterConfig &config = {});
std::size_t addCaptureBoard(SimBench &bench, BenchParts &parts,
                            const CaptureBoardConfig &config = {});

// A chip with no device model on it: of another type, or a type-4 chip of
// some other board.
std::size_t addOtherChip(SimBench &bench, Word type, std::vector<std::uint8_t> userMemory);

// Names of the presets; "both" is the default bench. Besides the boards
// alone: "adc-first" (the ADC module's chip listed ahead), "not-ready"
// (status bit 2 low), "pin2-stuck" (the ready pin never rises),
// "broken-identity" (the capture board's record fails its checksum),
// "foreign-board" (a type-4 chip of another board, whose record names it),
// "other-chip" (a chip of type 6 holding a capture-board record).
const std::vector<std::string> &presetNames();
// Builds a named preset into an empty bench; false for an unknown name.
bool applyPreset(SimBench &bench, BenchParts &parts, std::string_view name);

// A bench and its parts together.
struct Bench {
    SimBench bench;
    BenchParts parts;
    explicit Bench(std::string_view preset = "both");
    // For a host that runs for hours: the call log keeps its last `calls`
    // calls, and each model's records its last `entries` entries.
    void boundRecords(std::size_t calls, std::size_t entries);
};

}  // namespace omra::sim

// A whole host session against device libraries whose answers come from the
// input: any call may fail with any status, or succeed and report counts,
// names, records, levels, handles and bytes that no bench would. The
// session searches, reads the board's information, captures, reads and
// writes the converter, calibrates, replays a register list and closes; it
// must end with no crash, no read or write outside its buffers and no hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "host_start.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/presets.hpp"

namespace {

using omra::Status;
using omra::Word;
namespace usb = omra::usb;

// The simulated bench, with each answer open to the input.
class AnsweringBench : public omra::sim::SimBench {
public:
    // Holds a reference, so the bench goes on reading where the harness stopped after the pair
    // count.
    explicit AnsweringBench(omra::fuzz::Input &in) : in_(in) {}

    // What the next call does: mostly what the bench does; or fail; or
    // answer, then have its outputs changed.
    enum class Turn { pass, fail, change };
    // One byte decides each call: below 0xA0 it passes, 0xA0 to 0xCF fails, 0xD0 and above changes
    // the outputs. At the input's end each call passes, so the rest of the session runs against
    // the plain simulated bench.
    Turn turn() {
        if (in_.empty()) return Turn::pass;
        const std::uint8_t b = in_.byte();
        return b < 0xA0 ? Turn::pass : b < 0xD0 ? Turn::fail : Turn::change;
    }
    // Gives 1 to 256, never 0, so that a failing turn cannot be taken for status 0. It includes
    // values that may have no name.
    Status failure() { return Status(1 + in_.byte()); }
    // Writes exactly size bytes, with zeros once the input runs out, so callers must pass no more
    // than the room the output has.
    void fill(void *out, std::size_t size) {
        auto *bytes = static_cast<std::uint8_t *>(out);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = in_.byte();
    }

    // Shared by all the overrides below. The call must name SimBench explicitly, as they do; an
    // unqualified call would come back to the override and recurse.
    template <class Call, class Change>
    Status answer(Call call, Change change) {
        switch (turn()) {
        // The bench is not called: its state stays as it was and the outputs keep what the caller
        // had in them.
        case Turn::fail: return failure();
        case Turn::change: {
            // The bench answers first and the change comes after, or the bench would overwrite it.
            // The status remains the bench's own, so a success can carry outputs that do not fit
            // it.
            const Status s = call();
            change();
            return s;
        }
        case Turn::pass: break;
        }
        return call();
    }
    // For calls that return nothing but a status; a change turn then does the same as a pass.
    static void unchanged() {}

    // Claims 0 to 255 devices, however many the bench has, so the host may go on to ask for
    // indexes that do not exist.
    Status countDevices(Word *count) override {
        return answer([&] { return SimBench::countDevices(count); }, [&] { *count = in_.byte(); });
    }
    Status getDeviceNameAndLocation(Word index, char *name, Word nameSize, Word *locationId) override {
        // A name that fills the whole buffer, with no terminating zero.
        return answer([&] { return SimBench::getDeviceNameAndLocation(index, name, nameSize, locationId); }, [&] { (fill(name, nameSize), *locationId = in_.u32()); });
    }
    // The bench has opened its channel, but the host is told another handle, so later calls reach
    // the bench with one it may never have given out.
    Status openByNameAndLocation(const char *name, Word locationId, Word *handle) override {
        return answer([&] { return SimBench::openByNameAndLocation(name, locationId, handle); }, [&] { *handle = in_.u32(); });
    }
    Status closeChannel(Word handle) override { return answer([&] { return SimBench::closeChannel(handle); }, unchanged); }
    Status initChannel(Word handle, Word divisor) override {
        return answer([&] { return SimBench::initChannel(handle, divisor); }, unchanged);
    }
    // The frequency is an optional output, so it is changed only when the caller gave a place for
    // it.
    Status setClockDivisor(Word handle, Word divisor, Word *frequency) override {
        return answer([&] { return SimBench::setClockDivisor(handle, divisor, frequency); }, [&] { if (frequency) *frequency = in_.u32(); });
    }
    Status setUpperPins(Word handle, const usb::ChipSelectLevels *cs, const usb::UpperPinSettings *pins) override {
        return answer([&] { return SimBench::setUpperPins(handle, cs, pins); }, unchanged);
    }
    // Overwrites the whole structure as raw bytes, so its fields can hold values other than plain
    // on and off levels.
    Status readUpperPins(Word handle, usb::UpperPinLevels *levels) override {
        return answer([&] { return SimBench::readUpperPins(handle, levels); }, [&] { fill(levels, sizeof *levels); });
    }
    Status writeTransaction(Word handle, const usb::SpiStartCondition *start, Word a, Word b, Word c,
                            const std::uint8_t *control, Word controlBytes, Word flag, Word bits,
                            const std::uint8_t *data, Word dataBytes, const usb::SpiWaitForWrite *wait,
                            const usb::UpperPinStates *pins) override {
        return answer([&] { return SimBench::writeTransaction(handle, start, a, b, c, control, controlBytes, flag,
                                               bits, data, dataBytes, wait, pins); }, unchanged);
    }
    Status readTransaction(Word handle, const usb::SpiStartCondition *start, Word a, Word b, Word c,
                           const std::uint8_t *control, Word controlBytes, Word d, Word e, Word bits,
                           std::uint8_t *data, Word *byteCount, const usb::UpperPinStates *pins) override {
        // Bytes within the data bits asked for; a byte count of any size.
        return answer([&] { return SimBench::readTransaction(handle, start, a, b, c, control, controlBytes, d, e,
                                              bits, data, byteCount, pins); }, [&] { (fill(data, (bits + 7) / 8), byteCount ? (void)(*byteCount = in_.u32()) : (void)0); });
    }
    Status buildDeviceList(Word *count) override {
        return answer([&] { return SimBench::buildDeviceList(count); }, [&] { *count = in_.byte(); });
    }
    Status fetchDeviceList(usb::DeviceRecord *records, Word *count) override {
        // Records within the room given; a count that may claim more.
        const Word room = count ? *count : 0;
        return answer([&] { return SimBench::fetchDeviceList(records, count); }, [&] { (fill(records, std::size_t(room) * sizeof *records), *count = in_.byte()); });
    }
    Status openByLocation(Word locationId, Word mode, usb::DeviceHandle *handle) override {
        return answer([&] { return SimBench::openByLocation(locationId, mode, handle); }, [&] { *handle = usb::deviceHandleOf(in_.u32()); });
    }
    Status setTimeouts(usb::DeviceHandle handle, Word readMs, Word writeMs) override {
        return answer([&] { return SimBench::setTimeouts(handle, readMs, writeMs); }, unchanged);
    }
    Status write(usb::DeviceHandle handle, const void *buffer, Word count, Word *written) override {
        return answer([&] { return SimBench::write(handle, buffer, count, written); }, [&] { if (written) *written = in_.u32(); });
    }
    Status read(usb::DeviceHandle handle, void *buffer, Word count, Word *got) override {
        return answer([&] { return SimBench::read(handle, buffer, count, got); }, [&] { (fill(buffer, count), got ? (void)(*got = in_.u32()) : (void)0); });
    }
    Status purge(usb::DeviceHandle handle, Word mask) override {
        return answer([&] { return SimBench::purge(handle, mask); }, unchanged);
    }
    Status close(usb::DeviceHandle handle) override { return answer([&] { return SimBench::close(handle); }, unchanged); }
    Status readUserMemory(usb::DeviceHandle handle, std::uint8_t *buffer, Word size, Word *got) override {
        return answer([&] { return SimBench::readUserMemory(handle, buffer, size, got); }, [&] { (fill(buffer, size), got ? (void)(*got = in_.u32()) : (void)0); });
    }

private:
    omra::fuzz::Input &in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static omra::fuzz::ScratchFile list("session-list.txt");
    static const bool listWritten = [] {
        const std::uint8_t text[] = "a\t0021\t5a\npause\tffff\t00\n";
        list.write(text, sizeof text - 1);
        return true;
    }();
    (void)listWritten;

    omra::fuzz::Input in(data, size);
    const std::uint32_t pairs = 1 + in.u16() % 3000;
    AnsweringBench bench(in);
    omra::sim::BenchParts parts;
    omra::sim::applyPreset(bench, parts, "both");
    omra::ScopedPlatform bound(omra::Platform{&bench, &bench, &bench});

    auto [fpga, fifo, converter, deviceType] = omra::fuzz::searchAndReadInfo();

    std::vector<std::uint16_t> ch0(pairs), ch1(pairs);
    omraSetVraxAcquisitionMode(fpga, fifo, pairs, 0, std::uint8_t(pairs & 1), 0, deviceType, ch0.data(),
                               ch1.data());

    std::vector<std::uint8_t> all(61), bank1(61), bank2(61);
    omraADCReadAllRegisters(converter, all.data());
    omraADCRegComparison(converter, 0x000, 0x143, bank1.data(), bank2.data());
    const std::uint16_t addresses[] = {0x0021, 0x0105};
    const std::uint8_t values[] = {0x5A, 0x3C};
    std::vector<std::uint8_t> read(2);
    omraADCWriteRegisters(converter, 2, addresses, values);
    omraReadRegList(&converter, 2, addresses, read.data());
    OMRA_ADC_CalBiasDllVal bias;
    omraADCForceCalibration(converter, 0, 1, 2, 0, &bias);
    omraWriteFileToReg(&converter, list.path());

    omraCloseBoard(fpga, fifo, converter);
    return 0;
}

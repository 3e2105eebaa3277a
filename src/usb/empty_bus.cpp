// Linux native platform until a real-hardware backend is built in: a bus with
// no devices attached, so a search answers honestly that nothing is there.
#if !defined(_WIN32)

#include "usb/native_platform.hpp"

namespace omra::usb {

namespace {

// Status for an operation on a device that does not exist.
constexpr Status noDevice = 2;

// The count succeeds with zero and every other call returns noDevice. Those calls leave their
// output arguments as they were, so a caller has to test the status before using a handle, name or
// level.
class EmptySpiEngine final : public SpiEngine {
public:
    // Status 0 makes "no devices" an answer and not an error. The count is written without a null
    // check.
    Status countDevices(Word *count) override {
        *count = 0;
        return 0;
    }
    Status getDeviceNameAndLocation(Word, char *, Word, Word *) override { return noDevice; }
    Status openByNameAndLocation(const char *, Word, Word *) override { return noDevice; }
    Status closeChannel(Word) override { return noDevice; }
    Status initChannel(Word, Word) override { return noDevice; }
    Status setClockDivisor(Word, Word, Word *) override { return noDevice; }
    Status setUpperPins(Word, const ChipSelectLevels *, const UpperPinSettings *) override {
        return noDevice;
    }
    Status readUpperPins(Word, UpperPinLevels *) override { return noDevice; }
    Status writeTransaction(Word, const SpiStartCondition *, Word, Word, Word,
                            const std::uint8_t *, Word, Word, Word, const std::uint8_t *, Word,
                            const SpiWaitForWrite *, const UpperPinStates *) override {
        return noDevice;
    }
    // Neither the buffer nor the transferred count is written.
    Status readTransaction(Word, const SpiStartCondition *, Word, Word, Word,
                           const std::uint8_t *, Word, Word, Word, Word, std::uint8_t *, Word *,
                           const UpperPinStates *) override {
        return noDevice;
    }
};

// Both list calls succeed with zero entries, so the two-step listing runs to its end and finds
// nothing; every operation on a handle returns noDevice.
class EmptyUsbDevice final : public UsbDevice {
public:
    Status buildDeviceList(Word *count) override {
        *count = 0;
        return 0;
    }
    // The incoming count is ignored and overwritten, and the record array is not touched.
    Status fetchDeviceList(DeviceRecord *, Word *count) override {
        *count = 0;
        return 0;
    }
    Status openByLocation(Word, Word, DeviceHandle *) override { return noDevice; }
    Status setTimeouts(DeviceHandle, Word, Word) override { return noDevice; }
    Status write(DeviceHandle, const void *, Word, Word *) override { return noDevice; }
    Status read(DeviceHandle, void *, Word, Word *) override { return noDevice; }
    Status purge(DeviceHandle, Word) override { return noDevice; }
    Status close(DeviceHandle) override { return noDevice; }
    Status readUserMemory(DeviceHandle, std::uint8_t *, Word, Word *) override {
        return noDevice;
    }
};

}  // namespace

// The engine is made at the first call and shared by all callers; it has no fields, so nothing
// carries over between them.
SpiEngine &nativeSpiEngine() {
    static EmptySpiEngine engine;
    return engine;
}

UsbDevice &nativeUsbDevice() {
    static EmptyUsbDevice device;
    return device;
}

}  // namespace omra::usb

#endif

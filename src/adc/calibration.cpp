// The converter's forced calibration and its bias tables.
#include "adc/calibration.hpp"

#include "adc/converter_frame.hpp"

namespace omra::adc {

// clang-format off
const BiasTable biasTableA = {{
    {3, 2, 2, 2, 2, 2, 0, 0, 2, 1, 0, 0},
    {3, 2, 2, 2, 0, 1, 0, 0, 2, 1, 0, 0},
    {5, 2, 2, 2, 2, 2, 0, 0, 2, 1, 0, 0},
    {6, 2, 2, 3, 1, 1, 0, 0, 2, 1, 0, 0},
    {2, 3, 1, 2, 1, 1, 0, 0, 2, 1, 0, 0},
    {3, 2, 2, 2, 0, 1, 0, 0, 2, 1, 0, 0},
    {5, 3, 2, 2, 2, 2, 0, 0, 2, 0, 0, 0},
    {6, 2, 2, 3, 2, 2, 0, 0, 2, 1, 0, 0},
    {2, 3, 1, 2, 1, 1, 0, 0, 2, 1, 0, 0},
    {3, 2, 2, 2, 0, 1, 0, 0, 2, 1, 0, 0},
    {5, 2, 2, 2, 2, 2, 0, 0, 2, 0, 0, 0},
    {7, 3, 1, 3, 1, 1, 0, 0, 2, 1, 0, 0},
}};

// Rows run in groups of four: row group 1, member 2 is row 6. Column order is c0 to c11, as
// packBiasRow expects.
const BiasTable biasTableB = {{
    {3, 2, 2, 2, 2, 2, 0, 0, 3, 1, 2, 2},
    {3, 2, 2, 2, 2, 1, 0, 0, 3, 1, 2, 2},
    {6, 2, 3, 2, 2, 2, 0, 0, 3, 0, 1, 1},
    {7, 1, 2, 2, 1, 1, 0, 0, 3, 1, 0, 0},
    {3, 2, 2, 2, 2, 2, 0, 0, 3, 1, 2, 2},
    {3, 2, 2, 2, 2, 1, 0, 0, 3, 1, 2, 2},
    {6, 2, 3, 2, 2, 2, 0, 0, 3, 0, 1, 1},
    {7, 2, 1, 3, 1, 1, 0, 0, 3, 1, 0, 0},
    {3, 2, 2, 2, 2, 2, 0, 0, 3, 1, 2, 2},
    {3, 2, 2, 2, 2, 1, 0, 0, 3, 1, 2, 2},
    {6, 2, 3, 2, 2, 2, 0, 0, 3, 0, 0, 0},
    {7, 3, 2, 3, 1, 1, 0, 0, 2, 1, 0, 0},
}};

// The high input range has only three calibrated rows; the rest load zeros.
const BiasTable biasTableC = {{
    {7, 3, 2, 3, 2, 2, 0, 0, 2, 2, 0, 0},
    {7, 3, 2, 3, 2, 2, 0, 0, 2, 2, 0, 0},
    {7, 3, 2, 3, 2, 2, 0, 0, 2, 1, 0, 0},
}};
// clang-format on

namespace {

constexpr std::uint32_t registerWaitMs = 10;
// Used only for the two calibration-control steps of forceCalibration; the fixed sequence uses the
// shorter wait there.
constexpr std::uint32_t calibrationStepWaitMs = 100;

constexpr std::uint16_t biasRegister1 = 0x0102;
constexpr std::uint16_t biasRegister2 = 0x0104;
constexpr std::uint16_t biasRegister3 = 0x010A;
constexpr std::uint16_t calibrationEnableRegister = 0x010F;
constexpr std::uint16_t modeRegister = 0x0008;
constexpr std::uint16_t calibrationControlRegister = 0x0005;
// Combines the values 1 and 2 with which compareRegisterBanks selects one bank at a time.
constexpr std::uint8_t bankSelectBoth = 0x03;

constexpr std::uint8_t rangeValueHighRange = 16;

struct Step {
    std::uint16_t address;
    std::uint8_t value;
    std::uint32_t waitMs;
};

// The wait follows only a successful write. A failure returns at once with the SPI status, so the
// caller can stop the sequence there.
Status writeAndWait(Devices &d, std::uint32_t handle, const Step &step) {
    if (Status s = writeRegister(d.spi, handle, step.address, step.value)) return s;
    d.clock.sleepMs(step.waitMs);
    return 0;
}

// The writes that end both calibrations: enable, set 0x0E in the mode
// register, the two calibration-control steps, mode back to 0. A forced
// calibration gives the two control steps longer to settle.
Status runClosingWrites(Devices &d, std::uint32_t handle, std::uint32_t pulseWaitMs) {
    // The order is part of the sequence: the control steps run while the mode register holds 0x0E.
    // The waits add up to 30 ms plus twice pulseWaitMs, so 50 ms with 10 and 230 ms with 100.
    const Step steps[] = {
        {calibrationEnableRegister, 0x01, registerWaitMs},
        {modeRegister, 0x0E, registerWaitMs},
        {calibrationControlRegister, 0x10, pulseWaitMs},
        {calibrationControlRegister, 0x20, pulseWaitMs},
        {modeRegister, 0x00, registerWaitMs},
    };
    for (const Step &step : steps)
        if (Status s = writeAndWait(d, handle, step)) return s;
    return OMRA_OK;
}

}  // namespace

// The range value matters only in mode 0: 15 gives table A and 16 gives table C. Callers must test
// for null before indexing.
const BiasTable *biasTableFor(std::uint8_t mode, std::uint8_t rangeValue) {
    if (mode == 0) return rangeValue < rangeValueHighRange ? &biasTableA : &biasTableC;
    if (mode == 1) return &biasTableB;
    return nullptr;
}

BiasWrites packBiasRow(const BiasRow &c) {
    BiasWrites w{};
    w.reg0102 = std::uint8_t((c[6] << 2) | c[7]);
    w.reg0104[0] = std::uint8_t((c[1] << 6) | (c[2] << 4) | (c[3] << 2) | c[4]);
    w.reg0104[1] = std::uint8_t((c[0] << 2) | c[5]);
    w.reg010A[0] = std::uint8_t((c[8] << 5) | (c[9] << 3));
    w.reg010A[1] = std::uint8_t((c[11] << 2) | c[10]);
    return w;
}

// Loads no bias values. Page access must come first because the enable register 0x010F lies above
// 0xFF.
Status forceCalibrationSequence(Devices &d, std::uint32_t handle) {
    if (Status s = writeAndWait(d, handle, {pageAccessRegister, pageAccessValue, registerWaitMs}))
        return s;
    return runClosingWrites(d, handle, registerWaitMs);
}

// Needs a valid out pointer, which is not checked. The waits are 20 ms for the two opening writes,
// 30 ms for the three bias writes and 230 ms for the closing ones.
Status forceCalibration(Devices &d, std::uint32_t handle, std::uint8_t mode,
                        std::uint8_t rowGroup, std::uint8_t rowMember,
                        std::uint8_t rangeValue, OMRA_ADC_CalBiasDllVal *out) {
    if (Status s = writeAndWait(d, handle, {pageAccessRegister, pageAccessValue, registerWaitMs}))
        return s;
    if (Status s = writeAndWait(d, handle, {bankSelectRegister, bankSelectBoth, registerWaitMs}))
        return s;

    const BiasTable *table = biasTableFor(mode, rangeValue);
    if (!table) return OMRA_ERR_BAD_MODE;
    // Row group and member are packed as (group << 2) | member; out-of-range
    // parts would alias another row or point past the table.
    if (rowGroup >= biasRowGroups || rowMember >= biasRowMembers) return OMRA_ERR_BAD_BIAS_ROW;
    // The checks above limit the index to 0..11: group 2, member 3 gives 11. In table C, rows 3 to
    // 11 hold zeros, so choosing one loads zero bias values.
    const BiasRow &c = (*table)[rowGroup * biasRowMembers + rowMember];
    const BiasWrites w = packBiasRow(c);

    // Stored before the write, so after an error out shows which group was being sent: fields of
    // later groups still hold what the caller had there.
    out->c6 = c[6];
    out->c7 = c[7];
    if (Status s = writeRegister(d.spi, handle, biasRegister1, w.reg0102)) return s;
    d.clock.sleepMs(registerWaitMs);

    out->c0 = c[0];
    out->c1 = c[1];
    out->c2 = c[2];
    out->c3 = c[3];
    out->c4 = c[4];
    out->c5 = c[5];
    // Both bytes travel in one frame, the one with c1 to c4 first and the one with c0 and c5
    // second.
    if (Status s = writeRegisterPair(d.spi, handle, biasRegister2, w.reg0104[0], w.reg0104[1]))
        return s;
    d.clock.sleepMs(registerWaitMs);

    out->c8 = c[8];
    out->c9 = c[9];
    out->c10 = c[10];
    out->c11 = c[11];
    if (Status s = writeRegisterPair(d.spi, handle, biasRegister3, w.reg010A[0], w.reg010A[1]))
        return s;
    d.clock.sleepMs(registerWaitMs);

    return runClosingWrites(d, handle, calibrationStepWaitMs);
}

}  // namespace omra::adc

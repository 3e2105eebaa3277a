// Forced calibration of the converter, with its built-in bias tables.
#pragma once

#include <array>
#include <cstdint>

#include "omra/omra.h"
#include "usb/devices.hpp"

namespace omra::adc {

// Twelve bias columns c0..c11 per row, twelve rows per table.
using BiasRow = std::array<std::uint8_t, 12>;
using BiasTable = std::array<BiasRow, 12>;

extern const BiasTable biasTableA;  // mode 0, range value below 16
extern const BiasTable biasTableB;  // mode 1, any range value
extern const BiasTable biasTableC;  // mode 0, range value 16 or more

// Number of table rows a calibration can address: row group 0..2, member 0..3.
inline constexpr std::uint8_t biasRowGroups = 3;
inline constexpr std::uint8_t biasRowMembers = 4;

// The table a mode and range value select, or null for a mode other than 0 or 1.
const BiasTable *biasTableFor(std::uint8_t mode, std::uint8_t rangeValue);

// The three bias writes a row packs into: 0x0102 (one byte), 0x0104 and
// 0x010A (two bytes each, in this order).
struct BiasWrites {
    std::uint8_t reg0102;
    std::uint8_t reg0104[2];
    std::uint8_t reg010A[2];
};
BiasWrites packBiasRow(const BiasRow &row);

// The fixed six-write calibration sequence; 60 ms of waits.
Status forceCalibrationSequence(Devices &d, std::uint32_t handle);

// Loads the bias row (rowGroup * 4 + rowMember) of the table chosen by mode
// and range value, then runs the calibration writes; 280 ms of waits. A bad
// mode (220) or row (222) is refused after the page-access and bank writes,
// with `out` untouched. The fields of `out` are stored group by group, each
// just before the write that sends it.
Status forceCalibration(Devices &d, std::uint32_t handle, std::uint8_t mode,
                        std::uint8_t rowGroup, std::uint8_t rowMember,
                        std::uint8_t rangeValue, OMRA_ADC_CalBiasDllVal *out);

}  // namespace omra::adc

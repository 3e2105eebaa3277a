// Exports of the converter's calibration.
#include "adc/calibration.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// Needs only the handle; the work happens in forceCalibrationSequence, within one clock span.
OMRA_API int32_t OMRA_CALL omraADCForceCalibrationSequence(uint32_t ConverterHandle) {
    return run([&](Devices &d) { return omra::adc::forceCalibrationSequence(d, ConverterHandle); });
}

// Mode, RowGroup, RowMember and RangeValue pass through with no range test here, so any limits on
// them are for forceCalibration to apply. BiasValues is handed on as the caller's own pointer.
OMRA_API int32_t OMRA_CALL omraADCForceCalibration(uint32_t ConverterHandle, uint8_t Mode,
                                                   uint8_t RowGroup, uint8_t RowMember,
                                                   uint8_t RangeValue,
                                                   OMRA_ADC_CalBiasDllVal *BiasValues) {
    return run([&](Devices &d) {
        return omra::adc::forceCalibration(d, ConverterHandle, Mode, RowGroup, RowMember,
                                           RangeValue, BiasValues);
    });
}

}  // extern "C"

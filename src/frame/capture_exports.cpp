// Export of the capture.
#include "capture/acquisition.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// DataCh0 and DataCh1 are the caller's buffers of 16-bit words. Their capacity is not a separate
// argument, so both must be sized to suit PatternSize before the call.
OMRA_API int32_t OMRA_CALL omraSetVraxAcquisitionMode(uint32_t FpgaHandle, void *FifoHandle,
                                                      uint32_t PatternSize, uint8_t ReverseBits,
                                                      uint8_t Port, uint8_t LVDSMode,
                                                      uint8_t DeviceType, uint16_t *DataCh0,
                                                      uint16_t *DataCh1) {
    return run([&](Devices &d) {
        return omra::capture::acquireSamples(d, FpgaHandle, FifoHandle, PatternSize, ReverseBits,
                                             Port, LVDSMode, DeviceType, DataCh0, DataCh1);
    });
}

}  // extern "C"

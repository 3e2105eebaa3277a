// Exports of the register list files.
#include "adc/register_list_file.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::guarded;
using omra::frame::run;

extern "C" {

OMRA_API int32_t OMRA_CALL omraWriteRegListToFile(const char *Path, const char *NameTable,
                                                  const uint16_t *Addresses,
                                                  const uint8_t *Values, uint8_t NameWidth,
                                                  uint8_t Count) {
    // Only the file is touched: no platform is needed. No memory is a 1 here.
    return guarded<OMRA_ERR_FAILED>([&] {
        return omra::adc::writeRegisterListFile(Path, NameTable, Addresses, Values, NameWidth,
                                                Count);
    });
}

OMRA_API int32_t OMRA_CALL omraWriteFileToReg(const uint32_t *ConverterHandle, const char *Path) {
    const omra::Status status = run(
        [&](Devices &d) { return omra::adc::replayRegisterListFile(d, ConverterHandle, Path); });
    // Its failures read 1, save a platform that cannot be made.
    return status == OMRA_OK || status == OMRA_ERR_UNKNOWN_PLATFORM ? status : OMRA_ERR_FAILED;
}

}  // extern "C"

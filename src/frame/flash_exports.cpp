// Export of the FPGA configuration flash programming.
#include "capture/config_flash.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

OMRA_API int32_t OMRA_CALL omraSetVraxFpgaConfigFlashFile(uint32_t FpgaHandle,
                                                          const char *ImagePath) {
    return run([&](Devices &d) { return omra::capture::programFlashFile(d, FpgaHandle, ImagePath); });
}

}  // extern "C"

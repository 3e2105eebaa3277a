/* Compiles only if the public header is valid C. */
#include "omra/analysis.h"
#include "omra/omra.h"
#include "omra/sweep.h"

int32_t (OMRA_CALL *const searchBoard)(uint32_t *, void **, uint32_t *, uint8_t *) =
    omraSearchBoard;

int c_header_check(void) {
    StoreSettings settings = {0};
    FFTResults results = {0};
    OMRA_ADC_CalBiasDllVal bias = {0};
    OmraSpectrumResult spectrum = {0};
    return (int)(sizeof settings + sizeof results + sizeof bias + sizeof spectrum) + OMRA_OK;
}

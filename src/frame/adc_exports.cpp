// Exports of the converter's registers.
#include "adc/register_access.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// Resolves the bound platform first, so writeRegisters is not reached when none can be made. Count
// is eight bits wide, which limits one call to 255 entries.
OMRA_API int32_t OMRA_CALL omraADCWriteRegisters(uint32_t ConverterHandle, uint8_t Count,
                                                 const uint16_t *Addresses,
                                                 const uint8_t *Values) {
    return run([&](Devices &d) {
        return omra::adc::writeRegisters(d, ConverterHandle, Count, Addresses, Values);
    });
}

// Takes the converter handle by pointer, unlike the other register exports, and hands that pointer
// on without reading it here. Count is 32 bits wide, not eight as in omraADCWriteRegisters.
OMRA_API int32_t OMRA_CALL omraReadRegList(const uint32_t *ConverterHandle, uint32_t Count,
                                           const uint16_t *Addresses, uint8_t *Values) {
    return run([&](Devices &d) {
        return omra::adc::readRegisterList(d, ConverterHandle, Count, Addresses, Values);
    });
}

// No length comes with Values, so the caller has to provide room for everything readAllRegisters
// stores.
OMRA_API int32_t OMRA_CALL omraADCReadAllRegisters(uint32_t ConverterHandle, uint8_t *Values) {
    return run([&](Devices &d) { return omra::adc::readAllRegisters(d, ConverterHandle, Values); });
}

// First and Last go on in the order given; no swap or range test happens at this level.
OMRA_API int32_t OMRA_CALL omraADCRegComparison(uint32_t ConverterHandle, uint16_t First,
                                                uint16_t Last, uint8_t *Bank1,
                                                uint8_t *Bank2) {
    return run([&](Devices &d) {
        return omra::adc::compareRegisterBanks(d, ConverterHandle, First, Last, Bank1, Bank2);
    });
}

}  // extern "C"

// Turns the capture board's raw words into right-aligned converter codes.
//
// Every sample pair arrives as two raw 16-bit words, TempCh0 and TempCh1.
// Where a converter's bits lie in them, in which order and with which
// polarity depends on the device type, on the input port, and on port 1 on
// the converter's LVDS output mode and the bit-order switch ReverseBits.
#pragma once

#include <cstdint>

#include "base/types.hpp"

namespace omra::capture {

// One bit field as extractBitField takes it: right shift, first bit, last
// bit (0..15). A first bit above the last bit means reversed order.
struct FieldRule {
    std::uint8_t rightShift;
    std::uint8_t firstBit;
    std::uint8_t lastBit;
};

// How one device type's samples are taken on one port.
struct ConversionRule {
    bool known;                // false for device types above 58
    bool lvds;                 // reorderLvdsSamples with `width`; writes both arrays
    std::uint8_t width;        // converter resolution in bits
    FieldRule ch0;             // DataCh0 from TempCh0 (field rules)
    bool ch1Written;           // field rules: DataCh1 from TempCh1 by `ch1`
    FieldRule ch1;
};

ConversionRule conversionRuleOf(std::uint8_t deviceType, std::uint8_t port);

// What a device-type code names, for display and for signal sources.
struct SampleFormat {
    std::uint8_t width;     // resolution in bits; 0 for an unknown code
    std::uint8_t channels;  // the converter's channels: 1, or 2 for the two-channel models
    std::uint8_t outputs;   // output arrays the conversion writes on this port: 1 or 2
    bool lvds;              // this port takes the LVDS conversion
};

SampleFormat sampleFormatOf(std::uint8_t deviceType, std::uint8_t port);

// Fills DataCh0 (and DataCh1 where the rule writes it) from the raw words.
// Port 1 selects the LVDS conversion for device types 21..58; any other port
// takes the port-0 rule. Gives 0, 221 for LVDSMode above 2 on the LVDS path
// and 220 for a device type above 58; on a failure neither array is written.
Status convertSamples(std::uint8_t deviceType, std::uint8_t port, std::uint8_t lvdsMode,
                      std::uint8_t reverseBits, std::uint32_t patternSize,
                      const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                      std::uint16_t *dataCh0, std::uint16_t *dataCh1);

// destination[i] = the field firstBit..lastBit of source[i] >> rightShift
// (arithmetic when signExtend is non-zero), reversed when firstBit > lastBit,
// placed at bits min..max of the output; all other bits are fillBit.
// firstBit and lastBit are 0..15. Always gives 0.
Status extractBitField(const std::uint16_t *source, std::uint32_t count,
                       std::uint16_t *destination, std::uint8_t rightShift,
                       std::int32_t signExtend, std::uint8_t firstBit, std::uint8_t lastBit,
                       std::uint8_t fillBit);

// The LVDS port's conversion of samples `width` bits wide (10, 11, 12, 14 or
// 16); writes both arrays. Gives 0, or 221 for an LVDSMode above 2 with
// nothing written.
Status reorderLvdsSamples(std::uint8_t lvdsMode, std::uint8_t width,
                          std::uint32_t patternSize, std::uint8_t reverseBits,
                          const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                          std::uint16_t *dataCh0, std::uint16_t *dataCh1);

}  // namespace omra::capture

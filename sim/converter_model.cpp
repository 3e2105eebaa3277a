// The simulated converter's register map, banks and SPI decoding.
#include "sim/converter_model.hpp"

namespace omra::sim {

ConverterModel::ConverterModel(std::uint8_t g, std::uint8_t s, std::uint8_t v) {
    for (std::size_t a = 0; a < bank1_.size(); ++a) {
        // Gives registers a repeatable start value that differs between the banks, so a read from
        // the wrong bank shows. Address 0x014 holds 0xEF in bank 1 and 0xB5 in bank 2.
        bank1_[a] = std::uint8_t((a * 37 + 11) & 0xFF);
        bank2_[a] = std::uint8_t(bank1_[a] ^ 0x5A);
    }
    // Written after the fill, which would otherwise overwrite the identification. With g 2, s 3
    // and v 5, register 0 reads 0x1D and register 1 reads 0x40.
    bank1_[0] = bank2_[0] = std::uint8_t(((s & 7) << 3) | (v & 7));
    bank1_[1] = bank2_[1] = std::uint8_t((g & 7) << 5);
    bank1_[bankSelect] = bank2_[bankSelect] = 1;
    bank1_[pageAccess] = bank2_[pageAccess] = 0;
}

// Registers up to 0x008 and the page-access register are common to both banks.
bool ConverterModel::banked(std::uint16_t address) const {
    return address > 0x008 && address != pageAccess;
}

// Any value other than 2 selects bank 1. The select register is common to both banks, so looking
// in bank1_ is enough.
bool ConverterModel::bank1Selected() const { return bank1_[bankSelect] != 2; }

std::uint8_t ConverterModel::value(std::uint16_t address) const {
    address &= 0x1FFF;
    if (banked(address) && !bank1Selected()) return bank2_[address];
    return bank1_[address];
}

void ConverterModel::setValue(std::uint16_t address, std::uint8_t v, int bank) {
    address &= 0x1FFF;
    if (!banked(address)) {
        // The bank argument has no effect on common registers.
        bank1_[address] = bank2_[address] = v;
    } else {
        (bank == 2 ? bank2_ : bank1_)[address] = v;
    }
}

Status ConverterModel::write(SimBench &bench, const std::vector<std::uint8_t> &control,
                             Word controlBits, const std::vector<std::uint8_t> &data,
                             Word dataBits) {
    // The top control bit marks a read, so it is refused here.
    if (controlBits != 16 || control.size() != 2 || (control[0] & 0x80)) {
        ++malformedFrames;
        return 0;
    }
    const bool twoBytes = control[0] & 0x20;
    // The low 13 bits are the address and bit 0x20 asks for two bytes: control 20 14 writes 0x014,
    // then 0x015.
    const std::uint16_t address = std::uint16_t(((control[0] & 0x1F) << 8) | control[1]);
    const Word wantBits = twoBytes ? 16 : 8;
    if (dataBits != wantBits || data.size() != wantBits / 8) {
        ++malformedFrames;
        return 0;
    }
    writes.push_back({address, data, bench.nowUs()});
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint16_t a = std::uint16_t((address + i) & 0x1FFF);
        setValue(a, data[i], bank1Selected() ? 1 : 2);
    }
    // Writing any other value to this register locks 0x010 again.
    if (address == pageAccess) unlocked_ = data[0] == expectedPageAccessValue;
    return 0;
}

Status ConverterModel::read(SimBench &, const std::vector<std::uint8_t> &control,
                            Word controlBits, Word dataBits, std::uint8_t *out) {
    // Reads return one register per frame; a rejected frame leaves out untouched.
    if (controlBits != 16 || control.size() != 2 || !(control[0] & 0x80) || dataBits != 8) {
        ++malformedFrames;
        return 0;
    }
    const std::uint16_t address = std::uint16_t(((control[0] & 0x1F) << 8) | control[1]);
    readAddresses.push_back(address);
    // The attempt is already in readAddresses by now, so locked reads appear there as well as in
    // lockedReads.
    if (address == lockedRegister && !unlocked_) {
        ++lockedReads;
        out[0] = 0x00;
        return 0;
    }
    out[0] = value(address);
    return 0;
}

}  // namespace omra::sim

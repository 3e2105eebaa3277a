// Statuses of the FTDI backend, numbered as the vendor's Windows libraries
// number them, so that a host sees the same code for the same fault on
// either system.
#pragma once

#include "omra/omra.h"
#include "usb/ftdi/ftdi_transport.hpp"
#include "usb/spi_engine.hpp"

namespace omra::usb::ftdi {

// The first six statuses, numbered alike in both libraries.
namespace shared_status {
inline constexpr Status ok = 0;
inline constexpr Status invalidHandle = 1;
inline constexpr Status deviceNotFound = 2;
inline constexpr Status deviceNotOpened = 3;
inline constexpr Status ioError = 4;
inline constexpr Status insufficientResources = 5;
}  // namespace shared_status

// The USB device library's statuses.
namespace device_status {
using namespace shared_status;
inline constexpr Status invalidParameter = 6;
inline constexpr Status eepromReadFailed = 11;
inline constexpr Status eepromNotPresent = 14;
inline constexpr Status eepromNotProgrammed = 15;
inline constexpr Status invalidArgs = 16;
inline constexpr Status notSupported = 17;
inline constexpr Status otherError = 18;
}  // namespace device_status

// The SPI engine library's statuses.
namespace spi_status {
using namespace shared_status;
inline constexpr Status failedToCompleteCommand = 20;
inline constexpr Status failedToSynchronizeMpsse = 21;
inline constexpr Status invalidDeviceNameIndex = 22;
inline constexpr Status nullDeviceNameBuffer = 23;
inline constexpr Status deviceNameBufferTooSmall = 24;
inline constexpr Status invalidDeviceName = 25;
inline constexpr Status invalidLocationId = 26;
inline constexpr Status deviceInUse = 27;
inline constexpr Status invalidClockDivisor = 29;
inline constexpr Status nullBufferPointer = 30;
inline constexpr Status invalidBitCount = 31;
}  // namespace spi_status

// What a failed open or transfer becomes, in either library's numbering.
inline Status deviceStatusOf(Result r) {
    switch (r) {
    case Result::ok: return device_status::ok;
    case Result::notFound: return device_status::deviceNotFound;
    case Result::accessDenied:
    case Result::busy: return device_status::deviceNotOpened;
    case Result::invalidArgument: return device_status::invalidParameter;
    case Result::disconnected:
    case Result::timeout:
    case Result::ioError: return device_status::ioError;
    case Result::unavailable: return OMRA_ERR_DEVICE_LIBRARY;
    }
    return device_status::otherError;
}

// The listing's failure as buildDeviceList reports it.
inline Status deviceStatusOfListing(Result r) {
    if (r == Result::unavailable) return OMRA_ERR_DEVICE_LIBRARY;
    return r == Result::ok ? device_status::ok : device_status::ioError;
}

inline Status spiStatusOf(Result r) {
    switch (r) {
    case Result::ok: return spi_status::ok;
    case Result::notFound: return spi_status::deviceNotFound;
    case Result::accessDenied: return spi_status::deviceNotOpened;
    case Result::busy: return spi_status::deviceInUse;
    case Result::invalidArgument: return spi_status::failedToCompleteCommand;
    case Result::disconnected:
    case Result::timeout:
    case Result::ioError: return spi_status::ioError;
    case Result::unavailable: return OMRA_ERR_DEVICE_LIBRARY;
    }
    return spi_status::ioError;
}

}  // namespace omra::usb::ftdi

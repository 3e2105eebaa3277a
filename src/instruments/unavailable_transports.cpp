// The transports on a system without POSIX sockets or USBTMC device files
// (Windows): every instrument address is refused with a clear message.
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

namespace {

[[noreturn]] void unavailable(const std::string &address) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "",
                          address + ": instruments are reached from the Linux build; this build has no "
                                    "instrument transports");
}

}  // namespace

bool vxi11Available() { return false; }

std::unique_ptr<Transport> openSocketTransport(const std::string &address, const std::string &, unsigned,
                                               const TransportOptions &) {
    unavailable(address);
}

std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &,
                                              const std::string &, const TransportOptions &) {
    unavailable(address);
}

std::unique_ptr<Transport> openUsbtmcTransport(const std::string &address, const std::string &,
                                               const TransportOptions &) {
    unavailable(address);
}

}  // namespace omra::instruments

// The Windows build's raw-socket and USBTMC transports: not there yet (both
// are written over POSIX sockets and the Linux usbtmc driver). Connecting
// says so, as a build without VXI-11 does.
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

std::unique_ptr<Transport> openSocketTransport(const std::string &address, const std::string &,
                                               unsigned, const TransportOptions &) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "",
                          address + ": this Windows build has no raw-socket instruments");
}

std::unique_ptr<Transport> openUsbtmcTransport(const std::string &address, const std::string &,
                                               const TransportOptions &) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "",
                          address + ": this Windows build has no USBTMC instruments");
}

}  // namespace omra::instruments

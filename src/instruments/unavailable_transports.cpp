// The transports Windows has no way to: VXI-11 (its ONC-RPC client is
// liblxi's, Linux) and USBTMC device files. Their addresses are refused
// with a message naming what the Windows build does reach: raw sockets.
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

namespace {

[[noreturn]] void unavailable(const std::string &address, const char *what) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "",
                          address + ": the Windows build has no " + what +
                              "; it reaches instruments over raw sockets (tcp://HOST:PORT)");
}

}  // namespace

bool vxi11Available() { return false; }

std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &,
                                              const std::string &, const TransportOptions &) {
    unavailable(address, "VXI-11");
}

std::unique_ptr<Transport> openUsbtmcTransport(const std::string &address, const std::string &,
                                               const TransportOptions &) {
    unavailable(address, "USBTMC");
}

}  // namespace omra::instruments

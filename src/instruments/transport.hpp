// The transports behind openTransport, one file each, and what they share.
#pragma once

#include <memory>
#include <string>

#include "omra/instruments.hpp"
#include "omra/omra.h"

namespace omra::instruments {

std::unique_ptr<Transport> openSocketTransport(const std::string &address, const std::string &host,
                                               unsigned port, const TransportOptions &options);
std::unique_ptr<Transport> openVxi11Transport(const std::string &address, const std::string &host,
                                              const std::string &name, const TransportOptions &options);
std::unique_ptr<Transport> openUsbtmcTransport(const std::string &address, const std::string &path,
                                               const TransportOptions &options);

// The answer without its line end (and a carriage return before it).
std::string withoutLineEnd(std::string text);

}  // namespace omra::instruments

// An instrument address read into its transport: tcp://, vxi11://, usbtmc://
// or a bare host, host:port or device file.
#include <charconv>
#include <string>

#include "omra/omra.h"
#include "transport.hpp"

namespace omra::instruments {

namespace {

// Chooses a transport from the prefix of an address and passes the rest of the text to that
// transport's opener. openTransport tries the schemes first, then /dev/, and gives what is left to
// openSocket as a host with an optional port. The whole address goes along to the opener beside
// the parsed pieces. Text that cannot be parsed ends in badAddress, which throws before an opener
// is called.
[[noreturn]] void badAddress(const std::string &address, const std::string &why) {
    throw InstrumentError(OMRA_ERR_INSTRUMENT_FILE, "connect", "", "instrument address '" + address + "': " + why);
}

bool startsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// HOST[:PORT]; a port of 1..65535.
std::unique_ptr<Transport> openSocket(const std::string &address, const std::string &rest,
                                      const TransportOptions &options) {
    std::string host = rest;
    // Stays 5025 when the text has no colon: "scope" connects to port 5025, "scope:1234" to 1234.
    unsigned port = 5025;
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        const std::string digits = rest.substr(colon + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops at the first character that is no digit, so end must reach the end of
        // the text: "80x" reads as 80 but is refused. Nothing after the colon is an error in ec,
        // and 70000 parses but fails the range test.
        if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535)
            badAddress(address, "the port '" + digits + "' is not 1..65535");
    }
    if (host.empty()) badAddress(address, "no host");
    return openSocketTransport(address, host, port, options);
}

}  // namespace

// Takes off all trailing line ends, not just one: "1.0\r\n\n" becomes "1.0". Line ends inside the
// text stay, and text made of nothing else becomes empty.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::unique_ptr<Transport> openTransport(const std::string &address, const TransportOptions &options) {
    if (address.empty()) badAddress(address, "empty");
    if (startsWith(address, "tcp://")) return openSocket(address, address.substr(6), options);
    if (startsWith(address, "vxi11://")) {
        // The name stays inst0 without a slash; "box/inst1" gives host box and name inst1.
        std::string rest = address.substr(8), name = "inst0";
        const auto slash = rest.find('/');
        if (slash != std::string::npos) {
            name = rest.substr(slash + 1);
            rest = rest.substr(0, slash);
        }
        if (rest.empty()) badAddress(address, "no host");
        if (name.empty()) badAddress(address, "an empty instrument name after '/'");
        return openVxi11Transport(address, rest, name, options);
    }
    if (startsWith(address, "usbtmc://")) return openUsbtmcTransport(address, address.substr(9), options);
    if (startsWith(address, "/dev/")) return openUsbtmcTransport(address, address, options);
    if (address.find("://") != std::string::npos)
        badAddress(address, "no such transport (tcp://, vxi11:// or usbtmc://)");
    return openSocket(address, address, options);
}

}  // namespace omra::instruments

/*
 * Decides whether a request may reach the server, and parses the address the server listens on.
 * RequestGuard::check takes the facts of one request through the host, origin, cross-site, token
 * and content type tests and returns the first failure as a Verdict. The origin and Referer tests
 * cut their text down to a host and port and end in hostAllowed, so one rule settles which names
 * belong to this server. The guard changes no state after construction.
 */
#include "request_guard.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <random>
#include <stdexcept>

namespace omra::serve {

namespace {

// inet_pton needs a terminated string, which a view doesn't promise, hence the copy. It takes full
// dotted quads only, so "127.1" is no address here.
bool isIpv4(std::string_view s) {
    in_addr a{};
    return inet_pton(AF_INET, std::string(s).c_str(), &a) == 1;
}

bool isIpv6(std::string_view s) {
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

// The whole text must be a number: "80x" and empty text give nullopt. Port 0 is accepted.
std::optional<int> parsePort(std::string_view s) {
    int port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// A Host header's name and port ("name:port", "[v6]:port", or no port for 80).
struct HostHeader {
    std::string name;  // IPv6 without its brackets
    int port = 80;
};

// "[::1]:8080" gives name "::1" and port 8080; "localhost" gives port 80. Malformed text gives
// nullopt, which hostAllowed treats as a refusal.
std::optional<HostHeader> splitHost(std::string_view text) {
    HostHeader h;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        h.name = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
        if (!isIpv6(h.name)) return std::nullopt;
    } else {
        // Cutting at the first colon makes an unbracketed IPv6 address fail: "::1" leaves an empty
        // name, and "fe80::1" leaves the port text ":1".
        const auto colon = text.find(':');
        h.name = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    }
    if (h.name.empty()) return std::nullopt;
    // A trailing colon with no digits goes to parsePort as empty text and is refused, instead of
    // passing as port 80.
    if (!portText.empty() || text.ends_with(":")) {
        auto port = parsePort(portText);
        if (!port) return std::nullopt;
        h.port = *port;
    }
    return h;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// IPv6 has several spellings of one address, so the 16 parsed bytes are compared: "::1" equals
// "0:0:0:0:0:0:0:1".
bool sameAddress(std::string_view a, std::string_view b) {
    if (lower(a) == lower(b)) return true;
    in6_addr x{}, y{};
    if (inet_pton(AF_INET6, std::string(a).c_str(), &x) == 1 &&
        inet_pton(AF_INET6, std::string(b).c_str(), &y) == 1)
        return std::equal(std::begin(x.s6_addr), std::end(x.s6_addr), std::begin(y.s6_addr));
    return false;
}

}  // namespace

ListenAddress parseListenAddress(std::string_view text) {
    ListenAddress out;
    // Builds the exception for the caller to throw, so each message starts with the option and its
    // text.
    const auto bad = [&](const std::string &why) {
        return std::invalid_argument("--listen '" + std::string(text) + "': " + why);
    };
    std::string_view hostText = text, portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) throw bad("no closing ']'");
        hostText = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw bad("expected ':PORT' after ']'");
            portText = rest.substr(1);
            if (portText.empty()) throw bad("no port after ':'");
        }
        if (!isIpv6(hostText)) throw bad("not an IPv6 address");
    } else {
        const auto colon = text.rfind(':');
        // First and last colon differ, so there are at least two. In "::1" the last part could be
        // a port or part of the address, which is why brackets are required.
        if (colon != std::string_view::npos && text.find(':') != colon)
            throw bad("write an IPv6 address as [ADDRESS]:PORT");
        if (colon != std::string_view::npos) {
            hostText = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty()) throw bad("no port after ':'");
        }
        // The comparison is exact: "LOCALHOST" is refused here, though isLoopback would accept it.
        if (hostText != "localhost" && !isIpv4(hostText))
            throw bad("the host must be an IP address or localhost");
    }
    out.host = std::string(hostText);
    out.port = 8080;
    if (!portText.empty()) {
        auto port = parsePort(portText);
        if (!port) throw bad("the port must be a number from 0 to 65535");
        out.port = *port;
    }
    return out;
}

bool isLoopback(std::string_view host) {
    if (lower(host) == "localhost") return true;
    in_addr a{};
    if (inet_pton(AF_INET, std::string(host).c_str(), &a) == 1)
        return (ntohl(a.s_addr) >> 24) == 127;
    in6_addr b{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &b) == 1)
        return IN6_IS_ADDR_LOOPBACK(&b);
    return false;
}

bool isWildcard(std::string_view host) {
    in_addr a{};
    // Zero reads the same in either byte order, so no swap is needed.
    if (inet_pton(AF_INET, std::string(host).c_str(), &a) == 1) return a.s_addr == 0;
    in6_addr b{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &b) == 1)
        return IN6_IS_ADDR_UNSPECIFIED(&b);
    return false;
}

// The port must be the one clients connect to, because hostAllowed compares it with the Host
// header. A listening port left at 0 would match no ordinary request.
RequestGuard::RequestGuard(ListenAddress listening, std::string token)
    : listening_(std::move(listening)), token_(std::move(token)) {}

bool RequestGuard::hostAllowed(std::string_view header) const {
    const auto h = splitHost(header);
    if (!h || h->port != listening_.port) return false;
    const bool literal = isIpv4(h->name) || isIpv6(h->name);
    // A name other than localhost is what a rebinding attack brings along:
    // only address literals are ever this server's own.
    if (!literal && lower(h->name) != "localhost") return false;
    // A server on all interfaces has no single address to compare with, so any literal with the
    // right port passes, as does localhost.
    if (isWildcard(listening_.host)) return true;
    if (isLoopback(listening_.host)) return isLoopback(h->name);
    return sameAddress(h->name, listening_.host);
}

bool RequestGuard::originAllowed(std::string_view origin) const {
    constexpr std::string_view scheme = "http://";
    if (!origin.starts_with(scheme)) return false;
    return hostAllowed(origin.substr(scheme.size()));
}

bool RequestGuard::tokenAllowed(std::optional<std::string_view> presented) const {
    if (token_.empty()) return true;
    // Equal lengths also keep the loop below from reading past the end of the presented token.
    if (!presented || presented->size() != token_.size()) return false;
    // The same time for every wrong token of the right length.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token_.size(); ++i)
        diff |= static_cast<unsigned char>((*presented)[i] ^ token_[i]);
    return diff == 0;
}

// The match is exact, so an unknown or lower-case method counts as changing and gets the stricter
// tests.
bool isSafeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Each header is tested only when present. With both absent the result is true, which lets through
// a client that is no browser and sends neither.
bool RequestGuard::sameSiteAllowed(std::string_view fetchSite, std::string_view referer) const {
    if (!fetchSite.empty()) {
        const std::string site = lower(fetchSite);
        if (site != "same-origin" && site != "none") return false;
    }
    if (referer.empty()) return true;
    // The Referer's scheme and authority are the page's origin.
    constexpr std::string_view scheme = "http://";
    if (!referer.starts_with(scheme)) return false;
    const auto end = referer.find_first_of("/?#", scheme.size());
    return originAllowed(referer.substr(0, end));
}

bool RequestGuard::isJson(std::string_view contentType) {
    // Parameters are cut off first: "application/json; charset=utf-8" leaves "application/json".
    // Blanks around the type are then trimmed.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lower(type) == "application/json";
}

Verdict RequestGuard::check(const RequestFacts &r) const {
    if (!hostAllowed(r.host)) return Verdict::badHost;
    if (!r.origin.empty() && !originAllowed(r.origin)) return Verdict::badOrigin;
    const bool changing = !isSafeMethod(r.method);
    // A non-empty Origin has already passed its own test by now, so the weaker signs are consulted
    // only without one.
    if (changing && r.origin.empty() && !sameSiteAllowed(r.fetchSite, r.referer))
        return Verdict::crossSite;
    if (!tokenAllowed(r.token)) return Verdict::badToken;
    if (changing && !isJson(r.contentType)) return Verdict::badContentType;
    return Verdict::allowed;
}

std::string makeToken() {
    std::random_device source;
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // Each digit takes the low four bits of one draw, so 32 digits carry 128 bits.
    for (int i = 0; i < 32; ++i) token += digits[source() & 0xF];
    return token;
}

}  // namespace omra::serve

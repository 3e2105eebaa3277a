// Who may talk to the server. The page drives hardware, so a request counts
// only when it is addressed to this server by name (no DNS rebinding), comes
// from its own page or from no page at all (no cross-site posts), and, when
// the server listens beyond loopback, carries the token printed at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace omra::serve {

// Where the server listens: an IPv4 or IPv6 literal, or "localhost".
struct ListenAddress {
    std::string host;
    int port = 0;
};

// Parses "HOST:PORT", "[V6]:PORT" or "HOST" (port 8080); throws
// std::invalid_argument with a message for anything else.
ListenAddress parseListenAddress(std::string_view text);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(std::string_view host);
// True for 0.0.0.0 and "::", which listen on every interface.
bool isWildcard(std::string_view host);

enum class Verdict { allowed, badHost, badOrigin, badToken };

class RequestGuard {
public:
    // `token` empty: no token needed (loopback).
    RequestGuard(ListenAddress listening, std::string token);

    // `host`, `origin`: the request's headers (empty when absent). `presented`:
    // the token the request carries (header, cookie or query), if any.
    Verdict check(std::string_view host, std::string_view origin,
                  std::optional<std::string_view> presented) const;

    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;
    bool tokenAllowed(std::optional<std::string_view> presented) const;
    const std::string &token() const { return token_; }

private:
    ListenAddress listening_;
    std::string token_;
};

// 32 hexadecimal digits from the system's random source.
std::string makeToken();

}  // namespace omra::serve

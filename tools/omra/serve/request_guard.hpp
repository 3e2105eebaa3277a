// Who may talk to the server. The page drives hardware, so a request counts
// only when it is addressed to this server by name (no DNS rebinding), comes
// from its own page or from no page at all (no cross-site posts), and, when
// the server listens beyond loopback, carries the token printed at start.
// A request that changes anything must also be JSON: no form or plain-text
// post a foreign page can send without the browser asking first.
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

enum class Verdict { allowed, badHost, badOrigin, crossSite, badToken, badContentType };

// What the guard looks at in a request: its method and headers (empty when
// absent) and the token it carries, if any.
struct RequestFacts {
    std::string_view method = "GET";
    std::string_view host;
    std::string_view origin;
    std::string_view referer;
    std::string_view fetchSite;    // Sec-Fetch-Site
    std::string_view contentType;
    std::optional<std::string_view> token;
};

// True for the methods that change nothing (GET, HEAD, OPTIONS).
bool isSafeMethod(std::string_view method);

class RequestGuard {
public:
    // `token` empty: no token needed (loopback).
    RequestGuard(ListenAddress listening, std::string token);

    // The first test a request fails, in this order: host, origin, the
    // signs of a cross-site request (changing requests only), token, and
    // the JSON body of a changing request.
    Verdict check(const RequestFacts &request) const;

    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;
    // A changing request without Origin still counts as one from a foreign
    // page when the browser says so (Sec-Fetch-Site other than same-origin
    // or none) or its Referer names another server.
    bool sameSiteAllowed(std::string_view fetchSite, std::string_view referer) const;
    bool tokenAllowed(std::optional<std::string_view> presented) const;
    // application/json, with or without parameters.
    static bool isJson(std::string_view contentType);
    const std::string &token() const { return token_; }

private:
    ListenAddress listening_;
    std::string token_;
};

// 32 hexadecimal digits from the system's random source.
std::string makeToken();

}  // namespace omra::serve

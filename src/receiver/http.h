#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace zunavo::receiver {

// One HTTP exchange with a receiver or a device on the home network.
struct HttpRequest {
    std::string method;        // "GET" or "POST"
    std::string url;           // as written back by the URL parser
    std::string content_type;  // for a POST body
    std::string body;
    std::chrono::milliseconds time_limit{4000};  // the whole exchange, head and body
    size_t body_limit = 0;                       // the most body bytes read
    bool follow_redirects = true;
};

// An answer whose head arrived. `body` is none when it could not be read whole within the
// time limit and the size limit.
struct HttpResponse {
    long status = 0;
    std::optional<std::string> body;
};

// No answer head: the client's description of what went wrong ("timeout: global",
// "io: Connection refused", "connection failed", ...).
struct HttpFailure {
    std::string description;
};

using HttpOutcome = std::variant<HttpFailure, HttpResponse>;

// The way receiver code reaches the network. The program's transport allows only connections
// to home-network IPv4 addresses (checked on the socket itself, redirects included) and never a
// proxy; tests put a transport of their own in its place.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpOutcome exchange(const HttpRequest& request) = 0;
};

}  // namespace zunavo::receiver

#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zunavo::net {

// The peer address a connection is about to be opened to. A check answers nullopt to allow it,
// or the failure text of the request to refuse it (the socket is then never connected).
using PeerCheck = std::function<std::optional<std::string>(const sockaddr* addr, socklen_t len)>;

// A descriptor watched beside an exchange, such as the socket of whoever the answer is for.
struct HttpWatch {
    int fd = -1;
    // Asked whenever `fd` is readable or hung up while the exchange waits: nullopt to go on,
    // or the failure text that ends the exchange at once.
    std::function<std::optional<std::string>()> on_ready;
};

// One outgoing HTTP(S) request. Only http: and https: addresses are fetched, on the first
// request and on every redirect. Failures come back as AppError::msg with the client's
// failure text ("timeout: connect", "host not found", "http status: 404", ...).
struct HttpRequest {
    std::string method = "GET";  // "GET", "HEAD", "POST" or any other token
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as "Name: value"
    std::string body;                                          // sent when not empty
    std::string user_agent = default_user_agent();

    // Establishing the TCP (and TLS) connection; nullopt leaves it to the system.
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(8);
    // The whole exchange, from the start to the end of the body ("timeout: global").
    std::optional<std::chrono::milliseconds> total_timeout;
    // From the start to the final answer's head, redirects included ("timeout: head").
    std::optional<std::chrono::milliseconds> head_timeout;
    // The longest wait for the next body bytes, counted from the last bytes received, the
    // answer head's included ("body data reading stalled").
    std::optional<std::chrono::milliseconds> stall_timeout;

    int max_redirects = 10;           // 0: a 3xx answer is the response itself
    bool error_statuses_fail = true;  // a final status 400..599 fails with "http status: N"
    bool use_env_proxy = true;        // false ignores http_proxy, https_proxy, all_proxy
    PeerCheck peer_check;             // asked before each connection is opened
    std::stop_token stop;             // a stop request ends the exchange ("other: cancelled")
    std::optional<HttpWatch> watch;   // waited on beside the transfer

    static std::string default_user_agent();
};

// The answer, available once its final status line and headers are in. Its body is pulled
// with read() or read_all(); it is never held beyond what the transfer last delivered.
class HttpResponse {
  public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // The final answer's header `name` (any letter case), first of its kind, value trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // The address the answer came from, after redirects.
    const std::string& final_url() const;
    // Whether the final answer's status line was a Shoutcast server's "ICY 200 OK" rather than
    // an HTTP one.
    bool icy_answer() const;

    // Fills the front of `buffer` with body bytes; 0 at the end of the body.
    Result<std::size_t> read(std::span<char> buffer);
    // The rest of the body; fails with "the response body is larger than request limit: N"
    // once more than `limit` bytes arrive.
    Result<std::string> read_all(std::size_t limit);

    struct State;

  private:
    friend Result<HttpResponse> http_send(HttpRequest request);
    explicit HttpResponse(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Sends `request` and waits for the final answer's head (redirects followed as asked).
Result<HttpResponse> http_send(HttpRequest request);

// The text of a body that exceeded `limit` bytes.
std::string body_too_large_text(std::size_t limit);

}  // namespace zunavo::net

/*
 * Carries out an exchange by translating the request into the HTTP client's form, sending it and
 * translating the answer back. The peer rule chosen at construction goes along in a callback that
 * judges the socket address. A failed send becomes an HttpFailure; after that the outcome is an
 * HttpResponse, even if its body can't be read.
 */
#include "receiver/net_transport.h"

#include <netinet/in.h>

#include "net/http_client.h"
#include "receiver/home_network.h"

namespace zunavo::receiver {

namespace {

bool allowed_peer(const sockaddr* addr, socklen_t len, PeerRule rule) {
    // Family and length are tested before the cast, so IPv6 peers are refused under either rule.
    if (addr == nullptr || addr->sa_family != AF_INET || len < sizeof(sockaddr_in)) return false;
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
    if (is_home_network_address(ip)) return true;
    return rule == PeerRule::HomeNetworkOrLoopback && (ip >> 24) == 127;
}

}  // namespace

HttpOutcome NetTransport::exchange(const HttpRequest& request) {
    net::HttpRequest rq;
    rq.method = request.method;
    rq.url = request.url;
    if (!request.content_type.empty())
        rq.headers.emplace_back("Content-Type", request.content_type);
    rq.body = request.body;
    // One limit for the whole exchange; no separate connect limit.
    rq.connect_timeout = std::nullopt;
    rq.total_timeout = request.time_limit;
    rq.max_redirects = request.follow_redirects ? 10 : 0;
    // An error status still counts as an answer, so its body reaches the caller.
    rq.error_statuses_fail = false;
    rq.use_env_proxy = false;
    rq.peer_check = [rule = rule_](const sockaddr* addr,
                                   socklen_t len) -> std::optional<std::string> {
        if (allowed_peer(addr, len, rule)) return std::nullopt;
        return "connection failed";
    };
    auto response = net::http_send(std::move(rq));
    if (!response) return HttpFailure{response.error().text()};
    HttpResponse answer;
    answer.status = response->status();
    if (auto body = response->read_all(request.body_limit)) answer.body = std::move(*body);
    return answer;
}

}  // namespace zunavo::receiver

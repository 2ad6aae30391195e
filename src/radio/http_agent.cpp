/*
 * Builds a request with the shared limits and failure rules set, leaving the URL for the caller.
 */
#include "radio/http_agent.h"

namespace zunavo::radio {

net::HttpRequest make_http_agent(std::optional<std::chrono::milliseconds> total) {
    net::HttpRequest r;
    r.connect_timeout = std::chrono::seconds(8);
    r.total_timeout = total;
    r.max_redirects = 10;
    r.error_statuses_fail = true;
    r.use_env_proxy = true;
    return r;
}

}  // namespace zunavo::radio

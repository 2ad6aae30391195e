#pragma once

#include <chrono>
#include <optional>

#include "net/http_client.h"

namespace zunavo::radio {

// The request settings of every radio fetch (stations, playlists, the directory): 8 seconds to
// connect, the program's user agent, up to 10 redirects, error statuses as failures, proxies
// from the environment, and `total` as the limit of each whole request (none for streams).
net::HttpRequest make_http_agent(std::optional<std::chrono::milliseconds> total);

}  // namespace zunavo::radio

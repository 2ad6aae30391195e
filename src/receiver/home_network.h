#pragma once

#include <cstdint>

namespace zunavo::receiver {

// Whether an IPv4 address (host order) lies in a home-network range: 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16 or the link-local 169.254.0.0/16.
bool is_home_network_address(uint32_t address);

}  // namespace zunavo::receiver

/*
 * Recognises home-network IPv4 addresses by their first two bytes; after 172 the second must be 16
 * to 31.
 */
#include "receiver/home_network.h"

namespace zunavo::receiver {

bool is_home_network_address(uint32_t address) {
    const uint32_t first = address >> 24;
    const uint32_t second = (address >> 16) & 0xFF;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
}

}  // namespace zunavo::receiver

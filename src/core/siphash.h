#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zunavo {

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds and the 128-bit key
// (k0, k1).
uint64_t siphash(std::span<const uint8_t> data, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds);

inline uint64_t siphash(std::string_view data, uint64_t k0, uint64_t k1, int c_rounds,
                        int d_rounds) {
    return siphash(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), k0, k1,
                   c_rounds, d_rounds);
}

// SipHash-1-3 of `data` with the 128-bit key (k0, k1).
inline uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0) {
    return siphash(data, k0, k1, 1, 3);
}

}  // namespace zunavo

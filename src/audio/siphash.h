#pragma once

#include <cstdint>
#include <span>

namespace zunavo {

// SipHash-1-3 of `data` with the 128-bit key (k0, k1).
uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace zunavo

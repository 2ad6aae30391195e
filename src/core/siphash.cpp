// SipHash as in the reference description by Aumasson and Bernstein, with the number of
// compression and finalization rounds as parameters; small enough that no library is worth
// pulling in.
#include "core/siphash.h"

#include <bit>
#include <cstring>

namespace zunavo {
namespace {

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(uint64_t m, int rounds) {
        v3 ^= m;
        for (int r = 0; r < rounds; ++r) round();
        v0 ^= m;
    }
};

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

uint64_t siphash(std::span<const uint8_t> data, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const size_t n = data.size();
    const size_t whole = n - n % 8;
    for (size_t i = 0; i < whole; i += 8) s.compress(load_le64(data.data() + i), c_rounds);
    uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
    for (size_t i = whole; i < n; ++i) last |= static_cast<uint64_t>(data[i]) << (8 * (i - whole));
    s.compress(last, c_rounds);
    s.v2 ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zunavo

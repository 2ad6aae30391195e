#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zunavo {

// Row ids in 32 bits, for data kept by the hundred thousand. The ids this program writes start
// at 1 and stay far below 2^31: those are kept as they are. Any other (another program may
// write a row id up to 2^63, or below zero) is kept in a side list and its place there taken
// instead, so every id comes back exactly. A narrowed id orders like the id only when both are
// below 2^31: compare `wide` values.
class NarrowIds {
  public:
    uint32_t narrow(int64_t id) {
        if (id >= 0 && id < kSide) return static_cast<uint32_t>(id);
        const auto [it, added] = place_.try_emplace(id, static_cast<uint32_t>(side_.size()));
        if (added) side_.push_back(id);
        return static_cast<uint32_t>(kSide) | it->second;
    }
    int64_t wide(uint32_t narrowed) const {
        return narrowed < kSide ? narrowed : side_[narrowed - static_cast<uint32_t>(kSide)];
    }

  private:
    static constexpr int64_t kSide = int64_t{1} << 31;
    std::vector<int64_t> side_;
    std::unordered_map<int64_t, uint32_t> place_;
};

}  // namespace zunavo

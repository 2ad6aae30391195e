#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zunavo {

// Values by row id for one pass over a table: a plain array for the usual dense ids up to the
// table's greatest id (bounded), a hash map for ids beyond it. Slots are default values until
// set; `find` answers only the ids that were set.
template <typename T>
class IdMap {
  public:
    explicit IdMap(int64_t max_id)
        : dense_(static_cast<size_t>(std::clamp<int64_t>(max_id + 1, 0, kDenseLimit))),
          set_(dense_.size(), false) {}

    T& set(int64_t id) {
        if (in_dense(id)) {
            set_[static_cast<size_t>(id)] = true;
            return dense_[static_cast<size_t>(id)];
        }
        return sparse_[id];
    }
    const T* find(int64_t id) const {
        if (in_dense(id))
            return set_[static_cast<size_t>(id)] ? &dense_[static_cast<size_t>(id)] : nullptr;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? nullptr : &it->second;
    }
    T* find(int64_t id) { return const_cast<T*>(std::as_const(*this).find(id)); }
    // Unsets the id: `find` no longer answers it.
    void erase(int64_t id) {
        if (in_dense(id)) {
            set_[static_cast<size_t>(id)] = false;
            dense_[static_cast<size_t>(id)] = T{};
        } else {
            sparse_.erase(id);
        }
    }

  private:
    static constexpr int64_t kDenseLimit = 4'000'000;
    bool in_dense(int64_t id) const { return id >= 0 && id < static_cast<int64_t>(dense_.size()); }

    std::vector<T> dense_;
    std::vector<bool> set_;
    std::unordered_map<int64_t, T> sparse_;
};

}  // namespace zunavo

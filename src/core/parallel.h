#pragma once

#include <atomic>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace zunavo {

// Runs body(i) for every i in [0, n) on the data-parallel pool (the caller's TBB arena), at
// least `grain` items per task, and returns once all have run. What the items write reaches the
// caller through a count each task releases and the caller acquires: TBB orders those writes
// before its return as well, but inside its own uninstrumented library, where ThreadSanitizer
// cannot see it.
template <typename Body>
void parallel_each(size_t n, Body&& body, size_t grain = 1) {
    std::atomic<size_t> done{0};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) body(i);
                          done.fetch_add(r.size(), std::memory_order_release);
                      });
    (void)done.load(std::memory_order_acquire);
}

}  // namespace zunavo

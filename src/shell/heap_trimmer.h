#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zunavo::shell {

// Gives the allocator's free memory back to the system (glibc's malloc_trim).
void release_free_heap();

// Trims the heap once the program has been quiet for a while. Commands and scans free most of
// what they build (an answer listing every album, the rows a scan compares), but glibc keeps the
// freed pages of each thread's arena for later use: after browsing a library of 100,000 songs
// that was over a hundred megabytes the program no longer used. Each note of activity moves the
// trim on, so it never runs in the middle of a burst of commands.
class HeapTrimmer {
  public:
    using Trim = std::function<void()>;

    explicit HeapTrimmer(std::chrono::milliseconds quiet, Trim trim = release_free_heap);
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;
    ~HeapTrimmer() = default;

    // Something ran that may have allocated and freed much: trims once `quiet` has passed
    // without another note. Any thread.
    void note_activity();

  private:
    void run(const std::stop_token& stop);

    const std::chrono::milliseconds quiet_;
    const Trim trim_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::chrono::steady_clock::time_point due_;
    bool pending_ = false;
    // Last: stopped and joined before the members above go.
    std::jthread thread_;
};

}  // namespace zunavo::shell

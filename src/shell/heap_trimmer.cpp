#include "shell/heap_trimmer.h"

#include <malloc.h>

#include <utility>

namespace zunavo::shell {

void release_free_heap() {
    // 0: keep no extra room at the top of the heap; every arena's free pages are returned.
    malloc_trim(0);
}

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds quiet, Trim trim)
    : quiet_(quiet), trim_(std::move(trim)), thread_([this](std::stop_token stop) { run(stop); }) {}

void HeapTrimmer::note_activity() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        due_ = std::chrono::steady_clock::now() + quiet_;
        wake = !pending_;
        pending_ = true;
    }
    // A round already waiting sees the later time when its wait ends: no wake-up per note.
    if (wake) wake_.notify_one();
}

void HeapTrimmer::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!wake_.wait(lock, stop, [this] { return pending_; })) return;
        while (std::chrono::steady_clock::now() < due_) {
            const auto due = due_;
            wake_.wait_until(lock, stop, due, [] { return false; });
            if (stop.stop_requested()) return;
        }
        pending_ = false;
        lock.unlock();
        trim_();
        lock.lock();
    }
}

}  // namespace zunavo::shell

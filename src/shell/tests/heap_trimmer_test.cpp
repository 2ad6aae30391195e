#include "shell/heap_trimmer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zunavo::shell {
namespace {

using namespace std::chrono_literals;

// Counts the trims and lets a test wait for the next one.
class TrimCounter {
  public:
    HeapTrimmer::Trim trim() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }

    // Waits until `n` trims have run; false after a minute without them.
    bool wait_for(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return count_ >= n; });
    }

    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(HeapTrimmer, TrimsAfterActivityAndAgainAfterLaterActivity) {
    TrimCounter trims;
    HeapTrimmer trimmer(1ms, trims.trim());
    trimmer.note_activity();
    ASSERT_TRUE(trims.wait_for(1));
    // A round that has ended must not keep the trimmer from starting the next one.
    trimmer.note_activity();
    EXPECT_TRUE(trims.wait_for(2));
}

TEST(HeapTrimmer, NothingIsTrimmedWithoutActivity) {
    TrimCounter trims;
    { HeapTrimmer trimmer(0ms, trims.trim()); }
    EXPECT_EQ(trims.count(), 0);
}

TEST(HeapTrimmer, StopsAtOnceWhileWaitingForQuietWithoutTrimming) {
    TrimCounter trims;
    std::optional<HeapTrimmer> trimmer(std::in_place, std::chrono::hours(1), trims.trim());
    trimmer->note_activity();
    // Would wait an hour if the stop did not end the quiet period's wait.
    trimmer.reset();
    EXPECT_EQ(trims.count(), 0);
}

}  // namespace
}  // namespace zunavo::shell

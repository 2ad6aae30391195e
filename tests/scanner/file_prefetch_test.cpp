// Fetching files ahead of the readers: only below the bound given, each file once, skipping
// those the readers have claimed, and no thread left behind however the prefetch ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "scanner/file_prefetch.h"
#include "scanner/import.h"

namespace zunavo::scanner {
namespace {

// The paths fetched, and a way to wait until some number of them were.
struct Fetched {
    std::mutex mutex;
    std::condition_variable changed;
    std::multiset<std::string> paths;

    void add(const std::string& path) {
        {
            std::lock_guard lock(mutex);
            paths.insert(path);
        }
        changed.notify_all();
    }
    void wait_for(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return paths.size() >= n; });
    }
};

std::multiset<std::string> names(size_t from, size_t to) {
    std::multiset<std::string> out;
    for (size_t i = from; i < to; ++i) out.insert("/music/" + std::to_string(i));
    return out;
}

TEST(FilePrefetch, FetchesOnlyBelowTheBoundSkippingWhatReadersClaimed) {
    std::vector<ImportItem> items;
    for (int i = 0; i < 100; ++i) items.push_back({"/music/" + std::to_string(i), std::nullopt});
    std::atomic<size_t> readers_at{0};
    Fetched fetched;
    {
        FilePrefetch prefetch(items, readers_at, 4,
                              [&](const std::string& path) { fetched.add(path); });
        prefetch.allow(30);
        fetched.wait_for(30);
        // The readers move past files 30-59 before the bound reaches them.
        readers_at.store(60);
        prefetch.allow(80);
        fetched.wait_for(50);
        prefetch.allow(70);  // a lower bound takes nothing back
    }
    // Joined: whatever was going to be fetched was.
    auto expected = names(0, 30);
    expected.merge(names(60, 80));
    EXPECT_EQ(fetched.paths, expected);
}

// Ending joins every thread, whether it waits for a bound or fetches.
TEST(FilePrefetch, EndsWhileWaitingOrFetching) {
    std::vector<ImportItem> items;
    for (int i = 0; i < 1000; ++i) items.push_back({"/music/" + std::to_string(i), std::nullopt});
    std::atomic<size_t> readers_at{0};
    { FilePrefetch idle(items, readers_at, 3); }  // nothing allowed: every thread waits

    Fetched fetched;
    {
        FilePrefetch busy(items, readers_at, 2,
                          [&](const std::string& path) { fetched.add(path); });
        busy.allow(5000);  // beyond the list: its end
        fetched.wait_for(1);
    }
    // Files are claimed in list order, each once: what was fetched is a beginning of the list.
    EXPECT_EQ(fetched.paths, names(0, fetched.paths.size()));
}

}  // namespace
}  // namespace zunavo::scanner

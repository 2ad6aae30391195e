// The debounced inotify watcher on its own: quiet period, batches, new and renamed folders,
// and a kernel queue overflow.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "scanner/inotify_watcher.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the watcher hands over.
struct Collector {
    std::mutex mutex;
    std::vector<std::vector<std::string>> batches;
    int overflows = 0;

    std::set<std::string> paths() {
        std::lock_guard lock(mutex);
        std::set<std::string> out;
        for (const auto& b : batches) out.insert(b.begin(), b.end());
        return out;
    }
    bool wait_for(const std::string& path, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (paths().count(path)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

std::unique_ptr<DebouncedWatcher> make(Collector& c, std::chrono::milliseconds quiet = 300ms) {
    auto w = DebouncedWatcher::create(
        quiet,
        [&c](const WatchBatch& b) {
            std::lock_guard lock(c.mutex);
            if (auto* p = std::get_if<std::vector<std::string>>(&b)) c.batches.push_back(*p);
        },
        [&c] {
            std::lock_guard lock(c.mutex);
            ++c.overflows;
        });
    EXPECT_TRUE(w);
    return w ? std::move(*w) : nullptr;
}

TEST(DebouncedWatcher, OneReportPerPathAfterTheQuietPeriod) {
    TempDir t;
    Collector c;
    auto w = make(c);
    ASSERT_TRUE(w->watch_recursive(t.path().string()));
    w->start();
    const auto start = std::chrono::steady_clock::now();
    // Many events for one file and one for another, all within the quiet period: one batch.
    for (int i = 0; i < 20; ++i) {
        std::ofstream(t / "a.mp3", std::ios::app) << "x";
        std::this_thread::sleep_for(5ms);
    }
    write_file(t / "b.mp3", "y");
    ASSERT_TRUE(c.wait_for((t / "a.mp3").string()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_TRUE(c.wait_for((t / "b.mp3").string()));
    std::lock_guard lock(c.mutex);
    size_t a_reports = 0;
    for (const auto& b : c.batches)
        for (const auto& p : b) a_reports += p == (t / "a.mp3").string();
    EXPECT_EQ(a_reports, 1u);
}

TEST(DebouncedWatcher, NewAndRenamedFoldersAreFollowed) {
    TempDir t;
    fs::create_directories(t / "root" / "Old" / "Deep");
    Collector c;
    auto w = make(c);
    ASSERT_TRUE(w->watch_recursive((t / "root").string()));
    w->start();

    fs::create_directories(t / "root" / "New" / "Sub");
    ASSERT_TRUE(c.wait_for((t / "root" / "New").string()));
    write_file(t / "root" / "New" / "Sub" / "x.mp3", "x");
    EXPECT_TRUE(c.wait_for((t / "root" / "New" / "Sub" / "x.mp3").string()));

    fs::rename(t / "root" / "Old", t / "root" / "Renamed");
    ASSERT_TRUE(c.wait_for((t / "root" / "Renamed").string()));
    EXPECT_TRUE(c.paths().count((t / "root" / "Old").string()));
    write_file(t / "root" / "Renamed" / "Deep" / "y.mp3", "y");
    EXPECT_TRUE(c.wait_for((t / "root" / "Renamed" / "Deep" / "y.mp3").string()));
    EXPECT_FALSE(c.paths().count((t / "root" / "Old" / "Deep" / "y.mp3").string()));

    // A folder moved out of the watched tree is no longer reported.
    // (Events are read in queue order: the move is seen before the write below.)
    fs::rename(t / "root" / "Renamed", t / "outside");
    write_file(t / "outside" / "Deep" / "z.mp3", "z");
    std::this_thread::sleep_for(600ms);
    for (const auto& p : c.paths()) EXPECT_EQ(p.find("z.mp3"), std::string::npos) << p;
}

TEST(DebouncedWatcher, QueueOverflowAsksForARescan) {
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limit_file >> limit;
    if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
    TempDir t;
    Collector c;
    auto w = make(c);
    ASSERT_TRUE(w->watch_recursive(t.path().string()));
    // Nothing reads the queue before start(): fill it past its limit.
    for (long i = 0; i < limit / 2 + 10; ++i) write_file(t / ("f" + std::to_string(i)), "");
    w->start();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(c.mutex);
            if (c.overflows > 0) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(c.mutex);
    EXPECT_EQ(c.overflows, 1);
}

TEST(DebouncedWatcher, FolderThatCannotBeWatched) {
    TempDir t;
    Collector c;
    auto w = make(c);
    auto st = w->watch_recursive((t / "missing").string());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace zunavo::scanner

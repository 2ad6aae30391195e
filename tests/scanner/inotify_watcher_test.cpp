// The debounced inotify watcher: the debouncing on its own clock, then the watcher on real
// folders: quiet period, new and renamed folders, a kernel queue overflow, failing handlers and
// its end while a batch is handled.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "scanner/inotify_watcher.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::kHangBound;
using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

TEST(PathDebouncer, ReportsEachPathOnceAfterItsQuietPeriod) {
    using T = PathDebouncer::Clock::time_point;
    const T t0{};
    struct Step {
        std::string touch;  // a path with an event at `at`, or empty to take what is due
        std::chrono::milliseconds at;
        Paths due{};
    };
    struct Case {
        std::string label;
        std::vector<Step> steps;
    } cases[] = {
        {"many events of one path are one report, a quiet period after the last",
         {{"a", 0ms},
          {"a", 50ms},
          {"a", 90ms},
          {"", 150ms},
          {"", 189ms},
          {"", 190ms, {"a"}},
          {"", 500ms}}},
        {"paths due at the same moment form one batch, in the order of their first event",
         {{"b", 0ms}, {"a", 20ms}, {"b", 20ms}, {"", 119ms}, {"", 120ms, {"b", "a"}}}},
        {"a later path waits for its own quiet period",
         {{"a", 0ms}, {"b", 60ms}, {"", 100ms, {"a"}}, {"", 159ms}, {"", 160ms, {"b"}}}},
        {"a path reported before is reported again after a new event",
         {{"a", 0ms}, {"", 100ms, {"a"}}, {"a", 120ms}, {"", 219ms}, {"", 220ms, {"a"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PathDebouncer d(100ms);
        EXPECT_EQ(d.next_due(), std::nullopt);
        for (const auto& step : c.steps) {
            if (!step.touch.empty()) {
                d.touch(step.touch, t0 + step.at);
                continue;
            }
            EXPECT_EQ(d.take_due(t0 + step.at), step.due) << step.at.count() << " ms";
        }
        EXPECT_EQ(d.next_due(), std::nullopt) << "every path was reported";
    }

    // The next due moment is the earliest last event plus the quiet period.
    PathDebouncer d(100ms);
    d.touch("a", t0 + 30ms);
    d.touch("b", t0 + 10ms);
    d.touch("b", t0 + 40ms);
    EXPECT_EQ(d.next_due(), t0 + 130ms);
}

// Collects what the watcher hands over, and lets a test wait for it.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Paths> batches;
    int overflows = 0;

    void add(const WatchBatch& b) {
        {
            std::lock_guard lock(mutex);
            if (auto* p = std::get_if<Paths>(&b)) batches.push_back(*p);
        }
        changed.notify_all();
    }
    void overflow() {
        {
            std::lock_guard lock(mutex);
            ++overflows;
        }
        changed.notify_all();
    }
    std::set<std::string> paths() {
        std::lock_guard lock(mutex);
        return paths_locked();
    }
    bool wait_for(const fs::path& path) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangBound,
                                [&] { return paths_locked().count(path.string()) > 0; });
    }
    bool wait_for_overflow() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHangBound, [&] { return overflows > 0; });
    }

  private:
    std::set<std::string> paths_locked() {
        std::set<std::string> out;
        for (const auto& b : batches) out.insert(b.begin(), b.end());
        return out;
    }
};

std::unique_ptr<DebouncedWatcher> make(Collector& c, std::chrono::milliseconds quiet = 50ms,
                                       DebouncedWatcher::Handler handler = {}) {
    if (!handler) handler = [&c](const WatchBatch& b) { c.add(b); };
    auto w = DebouncedWatcher::create(quiet, std::move(handler), [&c] { c.overflow(); });
    EXPECT_TRUE(w);
    return w ? std::move(*w) : nullptr;
}

TEST(DebouncedWatcher, ReportsChangedPathsAfterTheQuietPeriod) {
    TempDir t;
    Collector c;
    auto w = make(c, 300ms);
    ASSERT_TRUE(w->watch_recursive(t.path().string()));
    w->start();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) std::ofstream(t / "a.mp3", std::ios::app) << "x";
    write_file(t / "b.mp3", "y");
    ASSERT_TRUE(c.wait_for(t / "a.mp3"));
    // However slow the machine, no report comes before a quiet period has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_TRUE(c.wait_for(t / "b.mp3"));
}

TEST(DebouncedWatcher, NewAndRenamedFoldersAreFollowed) {
    TempDir t;
    fs::create_directories(t / "root" / "Old" / "Deep");
    Collector c;
    auto w = make(c);
    ASSERT_TRUE(w->watch_recursive((t / "root").string()));
    w->start();

    fs::create_directories(t / "root" / "New" / "Sub");
    ASSERT_TRUE(c.wait_for(t / "root" / "New"));
    write_file(t / "root" / "New" / "Sub" / "x.mp3", "x");
    EXPECT_TRUE(c.wait_for(t / "root" / "New" / "Sub" / "x.mp3"));

    fs::rename(t / "root" / "Old", t / "root" / "Renamed");
    ASSERT_TRUE(c.wait_for(t / "root" / "Renamed"));
    EXPECT_TRUE(c.paths().count((t / "root" / "Old").string()));
    write_file(t / "root" / "Renamed" / "Deep" / "y.mp3", "y");
    EXPECT_TRUE(c.wait_for(t / "root" / "Renamed" / "Deep" / "y.mp3"));
    EXPECT_FALSE(c.paths().count((t / "root" / "Old" / "Deep" / "y.mp3").string()));

    // A folder moved out of the watched tree is no longer reported. Events are read in queue
    // order and a path is due no later than one touched after it: once the marker written
    // last is reported, z.mp3 would have been too.
    fs::rename(t / "root" / "Renamed", t / "outside");
    write_file(t / "outside" / "Deep" / "z.mp3", "z");
    write_file(t / "root" / "marker", "m");
    ASSERT_TRUE(c.wait_for(t / "root" / "marker"));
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
    ASSERT_TRUE(c.wait_for_overflow());
    // The events read before the overflow still arrive as batches: wait for one of them, so
    // that the watcher is seen handing batches over while it goes.
    ASSERT_TRUE(c.wait_for(t / "f0"));
    w.reset();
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

// A handler that throws is reported, and the next batch is handled.
TEST(DebouncedWatcher, FailingHandlerIsReportedAndTheWatcherGoesOn) {
    TempDir t;
    Collector c;
    auto w = make(c, 50ms, [&c](const WatchBatch& b) {
        c.add(b);
        const auto* paths = std::get_if<Paths>(&b);
        if (paths && paths->front().ends_with("bad")) throw std::runtime_error("bad batch");
    });
    ASSERT_TRUE(w->watch_recursive(t.path().string()));
    w->start();
    ::testing::internal::CaptureStderr();
    write_file(t / "bad", "x");
    ASSERT_TRUE(c.wait_for(t / "bad"));
    write_file(t / "good", "x");
    ASSERT_TRUE(c.wait_for(t / "good"));
    w.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "watcher: bad batch\n");
}

// Destroying the watcher waits for the handler call in progress: nothing of the handler runs
// after the watcher is gone (the handler here touches the test's own state).
TEST(DebouncedWatcher, DestroyingWaitsForTheBatchInProgress) {
    TempDir t;
    Collector c;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, destroying = false;
    std::atomic<bool> finished = false;
    auto w = make(c, 50ms, [&](const WatchBatch&) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        // Until the test has begun to destroy the watcher.
        cv.wait_for(lock, kHangBound, [&] { return destroying; });
        finished = true;
    });
    ASSERT_TRUE(w->watch_recursive(t.path().string()));
    w->start();
    write_file(t / "a.mp3", "x");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kHangBound, [&] { return entered; }));
    }
    bool finished_when_gone = false;
    std::jthread destroyer([&] {
        {
            std::lock_guard lock(m);
            destroying = true;
        }
        cv.notify_all();
        w.reset();
        finished_when_gone = finished;
    });
    destroyer.join();
    EXPECT_TRUE(finished_when_gone);
}

}  // namespace
}  // namespace zunavo::scanner

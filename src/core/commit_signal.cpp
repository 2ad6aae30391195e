#include "core/commit_signal.h"

#include <sqlite3.h>

namespace zunavo {

void CommitSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

uint64_t CommitSignal::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

uint64_t CommitSignal::wait_past(uint64_t seen, const std::atomic<bool>& stop,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return count_ != seen || stop.load(); });
    return count_;
}

void CommitSignal::wake_all() {
    // Taking the lock orders this after a waiter's test of its stop flag.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

namespace {

// SQLite's own automatic checkpoint size, in WAL frames.
constexpr int kCheckpointFrames = 1000;

struct CommitReport {
    std::shared_ptr<CommitSignal> signal;
    bool checkpoints_deferred = false;
};

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
    const auto& report = *static_cast<CommitReport*>(arg);
    report.signal->notify();
    if (!report.checkpoints_deferred && frames >= kCheckpointFrames)
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

void report_commits(db::Connection& conn, std::shared_ptr<CommitSignal> signal) {
    // Kept with the connection, so the hook's argument lives exactly as long as the hook.
    auto& report = conn.cache<CommitReport>();
    report.signal = std::move(signal);
    sqlite3_wal_hook(conn.raw(), on_commit, &report);
}

void defer_checkpoints(db::Connection& conn, bool defer) {
    conn.cache<CommitReport>().checkpoints_deferred = defer;
}

}  // namespace zunavo

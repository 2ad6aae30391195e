#include "core/commit_signal.h"

#include <sqlite3.h>

#include <utility>

#include "core/schema.h"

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

Status CommitSignal::follow_other_programs(const std::string& db_path) {
    ZN_TRY(auto conn, open_library_db(db_path));
    // Read under a committing writer's hook: a moment of the log's recovery by another
    // connection is not waited out there; the version is read again at the next look.
    conn.set_busy_timeout(0);
    std::lock_guard lock(others_mutex_);
    version_conn_.emplace(std::move(conn));
    version_.reset();
    others_committed_ = false;
    (void)version_moved();
    return {};
}

bool CommitSignal::version_moved() {
    if (!version_conn_) return false;
    const auto now = version_conn_->query_int("PRAGMA data_version");
    if (!now) return false;
    const bool moved = version_ && *version_ != *now;
    version_ = *now;
    return moved;
}

bool CommitSignal::take_other_programs_commits() {
    std::lock_guard lock(others_mutex_);
    if (version_moved()) others_committed_ = true;
    return std::exchange(others_committed_, false);
}

void CommitSignal::before_own_commit() {
    std::lock_guard lock(others_mutex_);
    if (version_moved()) others_committed_ = true;
}

void CommitSignal::after_own_commit() {
    std::lock_guard lock(others_mutex_);
    // A version that cannot be read now stays as it was: the next look then takes this
    // commit for another program's, which costs the page one reload too many, not a change.
    (void)version_moved();
}

namespace {

// SQLite's own automatic checkpoint size, in WAL frames.
constexpr int kCheckpointFrames = 1000;

struct CommitReport {
    std::shared_ptr<CommitSignal> signal;
    bool checkpoints_deferred = false;
};

// Before the commit, while the connection holds the write lock; 0 lets it go on.
int before_commit(void* arg) {
    static_cast<CommitReport*>(arg)->signal->before_own_commit();
    return 0;
}

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
    const auto& report = *static_cast<CommitReport*>(arg);
    report.signal->after_own_commit();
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
    sqlite3_commit_hook(conn.raw(), before_commit, &report);
    sqlite3_wal_hook(conn.raw(), on_commit, &report);
}

void defer_checkpoints(db::Connection& conn, bool defer) {
    conn.cache<CommitReport>().checkpoints_deferred = defer;
}

}  // namespace zunavo

#include "core/commit_signal.h"

#include <sqlite3.h>

#include <utility>

#include "core/schema.h"
#include "core/wal_index.h"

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

// More of this process's commits between two looks than this are not kept one by one (the
// refresher looks about every second; a scan commits a few times a second).
constexpr size_t kMostOwnKept = 4096;
// A number further on than this since the last look is not a count of commits: the index was
// rebuilt, and what it counts started again.
constexpr uint32_t kMostCommitsBetweenLooks = 1u << 30;

// The data version the index connection read last.
struct LastDataVersion {
    std::optional<int64_t> version;
};

// Whether SQLite's data version on `conn` moved since the last call.
bool data_version_moved(db::Connection& conn) {
    auto& last = conn.cache<LastDataVersion>();
    const auto now = conn.query_int("PRAGMA data_version");
    if (!now) return false;
    const bool moved = last.version && *last.version != *now;
    last.version = *now;
    return moved;
}

}  // namespace

Status CommitSignal::follow_other_programs(const std::string& db_path, bool by_data_version) {
    ZN_TRY(auto conn, open_library_db(db_path));
    // Asked under a committing writer's hook: a moment of the log's recovery by another
    // connection is not waited out there.
    conn.set_busy_timeout(0);
    // Opens the log's shared index, whose header counts the commits.
    (void)data_version_moved(conn);
    // A header that cannot be read now (a writer is changing it) is asked again a few times;
    // one of a format not known here is not read from then on.
    std::optional<bool> known;
    for (int attempt = 0; attempt < 10 && !known; ++attempt) known = db::wal_index_known(conn);
    std::lock_guard lock(others_mutex_);
    by_data_version_ = by_data_version || !known.value_or(false);
    index_conn_.emplace(std::move(conn));
    own_.clear();
    own_lost_ = false;
    others_committed_ = false;
    seen_ = read_commits();
    return {};
}

std::optional<uint32_t> CommitSignal::read_commits() {
    if (!index_conn_) return std::nullopt;
    return db::wal_commit_number(*index_conn_);
}

bool CommitSignal::take_other_programs_commits() {
    std::lock_guard lock(others_mutex_);
    if (!index_conn_) return false;
    if (by_data_version_) {
        if (data_version_moved(*index_conn_)) others_committed_ = true;
        return std::exchange(others_committed_, false);
    }
    const auto now = read_commits();
    if (!now) {
        // The number is read again at the next look, which counts what happened meanwhile.
        // Until then SQLite's data version stands in: what moved it may have been another
        // program's commit (or only a fold of the log, or this process's commit).
        if (data_version_moved(*index_conn_)) others_committed_ = true;
        return std::exchange(others_committed_, false);
    }
    (void)data_version_moved(*index_conn_);
    if (!seen_) {
        // No number to start from (the header could not be read before): whatever happened
        // since may have been another program's.
        others_committed_ = true;
    } else {
        const uint32_t made = *now - *seen_;
        if (made > kMostCommitsBetweenLooks) {
            others_committed_ = true;
        } else {
            // Each number from the last look's to this one's is a commit; any that none of
            // this process's commits took is another program's. Numbers past this look's stay
            // for the next one; those before the last look's are done with.
            uint32_t mine = 0;
            std::erase_if(own_, [&](uint32_t number) {
                const uint32_t after = number - *seen_;
                if (after >= 1 && after <= made) {
                    ++mine;
                    return true;
                }
                return after == 0 || after > kMostCommitsBetweenLooks;
            });
            if (mine < made || own_lost_) others_committed_ = true;
        }
    }
    seen_ = now;
    own_lost_ = false;
    return std::exchange(others_committed_, false);
}

void CommitSignal::before_own_commit() {
    std::lock_guard lock(others_mutex_);
    if (index_conn_ && by_data_version_ && data_version_moved(*index_conn_))
        others_committed_ = true;
}

void CommitSignal::after_own_commit() {
    std::lock_guard lock(others_mutex_);
    // A version that cannot be read now stays as it was: the next look then takes this commit
    // for another program's, which costs the page one reload too many, not a change.
    if (index_conn_ && by_data_version_) (void)data_version_moved(*index_conn_);
}

void CommitSignal::own_commit_made(uint32_t number) {
    std::lock_guard lock(others_mutex_);
    if (!index_conn_ || by_data_version_) return;
    if (own_.size() >= kMostOwnKept) {
        own_.clear();
        own_lost_ = true;
    }
    own_.push_back(number);
}

void CommitSignal::after_commit_for_test(std::function<void()> step) {
    after_commit_step_ = std::move(step);
}

void CommitSignal::run_after_commit_step() const {
    if (after_commit_step_) after_commit_step_();
}

namespace {

// SQLite's own automatic checkpoint size, in WAL frames.
constexpr int kCheckpointFrames = 1000;

struct CommitReport {
    std::shared_ptr<CommitSignal> signal;
    sqlite3* db = nullptr;
    bool checkpoints_deferred = false;
    // The commit number read just before the commit in progress.
    std::optional<uint32_t> before;
    // The commits made on this connection so far.
    uint64_t made = 0;
};

// Before the commit, while the connection holds the write lock; 0 lets it go on. The number
// is read through the committing connection itself, whose log index is open now, also before
// other programs are followed (a commit under way when following begins is known as this
// process's). It is stable here: only a holder of the write lock commits, and a commit that
// writes nothing (no wal hook follows) leaves it.
int before_commit(void* arg) {
    auto& report = *static_cast<CommitReport*>(arg);
    report.signal->before_own_commit();
    report.before = db::wal_commit_number(report.db);
    return 0;
}

// After the commit, once SQLite has let the write lock go: another program may have committed
// since, which the number read before the commit is not confused by.
int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
    auto& report = *static_cast<CommitReport*>(arg);
    report.signal->run_after_commit_step();
    report.signal->after_own_commit();
    if (const auto before = std::exchange(report.before, std::nullopt))
        report.signal->own_commit_made(*before + 1);
    report.signal->notify();
    ++report.made;
    if (!report.checkpoints_deferred && frames >= kCheckpointFrames)
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

void report_commits(db::Connection& conn, std::shared_ptr<CommitSignal> signal) {
    // Kept with the connection, so the hook's argument lives exactly as long as the hook.
    auto& report = conn.cache<CommitReport>();
    report.signal = std::move(signal);
    report.db = conn.raw();
    sqlite3_commit_hook(conn.raw(), before_commit, &report);
    sqlite3_wal_hook(conn.raw(), on_commit, &report);
}

std::optional<uint64_t> commits_beside(db::Connection& conn) {
    const auto& report = conn.cache<CommitReport>();
    if (!report.signal) return std::nullopt;
    return report.signal->count() - report.made;
}

void defer_checkpoints(db::Connection& conn, bool defer) {
    conn.cache<CommitReport>().checkpoints_deferred = defer;
}

}  // namespace zunavo

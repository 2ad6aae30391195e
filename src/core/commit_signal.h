#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/db.h"

namespace zunavo {

// Counts the commits made on the library's connections in this process and wakes whoever
// waits for one. Readers that keep data derived from the library learn of changes here rather
// than by polling the database.
class CommitSignal {
  public:
    void notify();
    uint64_t count() const;
    // Until the count differs from `seen`, `stop` is set or the time-out passes; the count then.
    uint64_t wait_past(uint64_t seen, const std::atomic<bool>& stop,
                       std::chrono::milliseconds timeout);
    // Wakes every waiter, so that one whose stop flag was just set sees it.
    void wake_all();

    // From now on, tells commits of other programs on the library at `db_path` apart from this
    // process's own, on a connection of its own that reads nothing but SQLite's data version.
    // The connections that report here look at it just before each commit (what moved it then
    // was made elsewhere: this commit holds the write lock, so nothing else can commit in
    // between) and just after (what moved it then is this commit). The database error when
    // the connection cannot be opened; nothing is told apart then.
    Status follow_other_programs(const std::string& db_path);
    // Whether another program has committed since the last call: one read of the data version
    // (a few microseconds), never a wait for a lock.
    bool take_other_programs_commits();

    // Called by the hooks of report_commits.
    void before_own_commit();
    void after_own_commit();

  private:
    // Reads the data version into `version_`; whether it moved since the last read. Under
    // others_mutex_.
    bool version_moved();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;

    // Taken alone, by the committing threads and the one that asks.
    std::mutex others_mutex_;
    std::optional<db::Connection> version_conn_;
    std::optional<int64_t> version_;
    bool others_committed_ = false;
};

// Reports every commit on `conn` to `signal` for as long as the connection lives. SQLite's
// automatic checkpoint shares the hook this uses, so the checkpoint is taken here instead, at
// SQLite's default size.
void report_commits(db::Connection& conn, std::shared_ptr<CommitSignal> signal);

// On a connection that reports its commits: with `defer` the commits leave the log to grow
// instead of checkpointing it, so that a long run of them (a large import) writes each page it
// changes to the database file once, at the first commit after the deferral ends (or an
// explicit checkpoint), rather than at every checkpoint. Readers stay correct meanwhile.
void defer_checkpoints(db::Connection& conn, bool defer);

}  // namespace zunavo

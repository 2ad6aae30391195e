#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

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

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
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

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    // process's own, on a connection of its own that reads nothing but the number of commits
    // the write-ahead log's shared index counts (one for every commit of any program; a fold
    // of the log into the file, which moves SQLite's data version, leaves it). The connections
    // that report here read it just before each commit, while the commit holds the write lock:
    // nothing else can commit until this one has, so the commit is the next number, whatever
    // commits after it and however late its after-hook runs. A number that no commit of this
    // process took is another program's. The database error when the connection cannot be
    // opened; nothing is told apart then.
    //
    // The index's header is read only when it is of the format known here (the library is the
    // system's SQLite, whose index may one day be laid out otherwise). Of any other format, or
    // with `by_data_version`, SQLite's data version is read instead: before each commit of this
    // process (a move since the last read was another program's) and after it (its own move).
    // Another program's commit made between one of this process's and its after-read is then
    // taken for this process's, and a fold of the log for another program's commit.
    Status follow_other_programs(const std::string& db_path, bool by_data_version = false);
    // Whether another program has committed since the last call: one read of the shared
    // index's header (well under a microsecond), never a wait for a lock. When the number
    // cannot be read, any change is taken for another program's.
    bool take_other_programs_commits();

    // Called by the hooks of report_commits: the number a commit of this process took (read
    // while it held the write lock, db::wal_commit_number, plus one).
    void own_commit_made(uint32_t number);
    // Called by the same hooks just before and after each commit of this process: read the data
    // version when it stands in for the commit number.
    void before_own_commit();
    void after_own_commit();

    // For tests: runs in a reporting connection's hook right after its commit, before the
    // commit is counted, as a slow thread would let another program commit there.
    void after_commit_for_test(std::function<void()> step);
    void run_after_commit_step() const;

  private:
    // The commit number now, or none. Under others_mutex_.
    std::optional<uint32_t> read_commits();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;

    // Taken alone, by the committing threads and the one that asks.
    std::mutex others_mutex_;
    std::optional<db::Connection> index_conn_;
    // The data version stands in for the index's commit number (see follow_other_programs).
    bool by_data_version_ = false;
    // The number the last look read; this process's commits made since (their numbers).
    std::optional<uint32_t> seen_;
    std::vector<uint32_t> own_;
    // More of this process's commits than are kept between two looks: the next look takes
    // them for another program's.
    bool own_lost_ = false;
    bool others_committed_ = false;
    std::function<void()> after_commit_step_;
};

// Reports every commit on `conn` to `signal` for as long as the connection lives. SQLite's
// automatic checkpoint shares the hook this uses, so the checkpoint is taken here instead, at
// SQLite's default size.
void report_commits(db::Connection& conn, std::shared_ptr<CommitSignal> signal);

// On a connection that reports its commits (report_commits): the commits this process has
// made on its other connections so far; none on a connection that does not report. Both
// counts move in the same hook for the connection's own commits, so on the thread that uses
// the connection the difference moves exactly when another connection of the process commits.
std::optional<uint64_t> commits_beside(db::Connection& conn);

// On a connection that reports its commits: with `defer` the commits leave the log to grow
// instead of checkpointing it, so that a long run of them (a large import) writes each page it
// changes to the database file once, at the first commit after the deferral ends (or an
// explicit checkpoint), rather than at every checkpoint. Readers stay correct meanwhile.
void defer_checkpoints(db::Connection& conn, bool defer);

}  // namespace zunavo

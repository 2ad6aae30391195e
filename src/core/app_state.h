#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/commit_signal.h"
#include "core/db.h"
#include "core/job_threads.h"
#include "core/owned_folder.h"
#include "core/write_turns.h"

namespace zunavo {

// The running folder watcher is owned by the scanner; the state only keeps it alive in its slot.
struct FolderWatcher;
// The radio's stream relay is owned by the radio module; the state keeps it in its slot once the
// first stream address is asked for.
namespace radio {
class RadioRelay;
}

// A value together with the lock that guards it; access only through a Guard.
template <typename T>
class Locked {
  public:
    class Guard {
      public:
        Guard(std::mutex& m, T& v) : lock_(m), v_(&v) {}
        T& operator*() { return *v_; }
        T* operator->() { return v_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* v_;
    };

    Locked() = default;
    explicit Locked(T v) : value_(std::move(v)) {}
    Guard lock() { return Guard(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

struct AppState;

// The shared connection as one taker holds it (AppState::lock_db).
class LibraryGuard {
  public:
    LibraryGuard(AppState& state, Locked<db::Connection>::Guard guard);
    LibraryGuard(LibraryGuard&& other) noexcept;
    LibraryGuard& operator=(LibraryGuard&&) = delete;
    ~LibraryGuard();

    db::Connection& operator*() { return **guard_; }
    db::Connection* operator->() { return &**guard_; }

  private:
    AppState* state_;
    std::optional<Locked<db::Connection>::Guard> guard_;
};

// The shared connection inside a write transaction of its taker's (AppState::lock_db_for_write).
// Dropped without commit, the transaction rolls back; the connection is released after it.
struct LibraryWrite {
    LibraryGuard db;
    db::Transaction tx;
};

// The one application state, installed by the start-up hook and living until the process ends.
// Lock order: a holder of both takes write_lock first, then db.
struct AppState {
    AppState(std::filesystem::path db_path, std::filesystem::path artwork_dir,
             std::filesystem::path playback_dir, db::Connection conn)
        : db_path(std::move(db_path)),
          artwork_dir(std::move(artwork_dir)),
          playback_dir(std::move(playback_dir)),
          db(std::move(conn)) {}

    const std::filesystem::path db_path;
    const std::filesystem::path artwork_dir;
    const std::filesystem::path playback_dir;
    // The lock of playback_dir, held while the process runs (set by the start-up): the copy
    // maker claims the folder again through it when it was deleted under the process.
    Locked<std::optional<OwnedFolder>> playback_folder;

    Locked<db::Connection> db;
    Locked<std::shared_ptr<FolderWatcher>> watcher;
    // Empty until the first radio_stream_url; emptied again only by the App's stop.
    Locked<std::shared_ptr<radio::RadioRelay>> radio_relay;
    // Turns at the library's write lock between the page's writes and the chunk writers.
    WriteTurns write_turns;
    // How long a write begun through lock_db_for_write or begin_job_write waits for another
    // connection's write lock before it fails with "database is locked": the connections' busy
    // timeout. Set before any such write (the tests shorten it).
    std::chrono::milliseconds write_wait{15000};
    // The library write lock's part within this process: taken through LibraryWriteLock
    // (core/write_lock.h), which also holds the lock shared with other processes.
    std::mutex write_lock;

    std::atomic<bool> scanning{false};
    // A scan was asked for while one was pending or running: it runs once more after that one.
    std::atomic<bool> scan_again{false};
    std::atomic<bool> loudness_running{false};

    // An export job runs (one at a time), and the request that it stop before its next song.
    std::atomic<bool> exporting{false};
    std::atomic<bool> export_cancel{false};
    // The folder of the last export that finished; held only to read or replace it.
    Locked<std::optional<std::filesystem::path>> last_export;
    // This process's clipboard staging folder, made at its first copy and owned while the
    // process runs; held by a clipboard copy from emptying the folder until the clipboard
    // has it.
    Locked<std::optional<OwnedFolder>> clipboard_staging;

    // Commits on the shared connection and on the background jobs' own connections.
    const std::shared_ptr<CommitSignal> commits = std::make_shared<CommitSignal>();
    // Waits, at most the bound, until the catalogue data the shared connection keeps has been
    // brought up to date after every commit reported so far; false when it was not (or no
    // refresher runs). Set once when the background work starts, before any job that calls
    // it, and left unset in programs without a refresher.
    std::function<bool(std::chrono::milliseconds)> wait_kept_current;

    // The scan and loudness threads, and the stop request that every background job watches.
    // Declared last: its threads use the rest of the state, so they are joined before any of
    // it goes. (The watcher in its slot is dropped by the App's stop before that.)
    JobThreads jobs;

    // The shared connection, held by one taker at a time. A thread running a background
    // command (see BackgroundCommand) gets it only when no other taker waits for it.
    LibraryGuard lock_db();

    // How many takers wait in lock_db.
    int waiting_for_library();

    // The shared connection with a write transaction begun on it (BEGIN IMMEDIATE), or the
    // error. While another connection writes, the connection is released and the begin asked
    // again after a pause, for as long as the busy timeout would wait: the commands' reads go
    // on meanwhile, where a wait in the busy handler would hold them all behind this write.
    Result<LibraryWrite> lock_db_for_write(db::Commit commit = db::Commit::usual);

  private:
    friend class LibraryGuard;
    void release_library();

    std::mutex turns_mutex_;
    std::condition_variable turns_;
    bool library_taken_ = false;
    int waiting_ = 0;
    int foreground_waiting_ = 0;
};

// Marks the commands the calling thread runs while it lives as background work: a page's view
// refreshed after a library change. Their turn at the shared connection comes after every
// call already waiting for it that a user waits on, such as a search typed as the library
// changed: the refreshes of several views, each holding the connection for some milliseconds,
// would otherwise be ahead of it.
class BackgroundCommand {
  public:
    explicit BackgroundCommand(bool background);
    ~BackgroundCommand();
    BackgroundCommand(const BackgroundCommand&) = delete;
    BackgroundCommand& operator=(const BackgroundCommand&) = delete;

  private:
    bool was_;
};

// A connection of a background job's own to the library; its commits are reported to
// `state.commits` like the shared connection's.
Result<db::Connection> open_job_db(AppState& state);

// Runs `body` on the shared connection under the db lock and returns its result; commands write
// their answers after the lock is released.
template <typename F>
auto with_db(AppState& state, F&& body) {
    auto db = state.lock_db();
    return body(*db);
}

// Begins a write transaction on a connection of the caller's own (open_job_db) as
// lock_db_for_write does on the shared one, pausing between attempts while another connection
// writes; its wait shows as those pauses.
Result<db::Transaction> begin_job_write(AppState& state, db::Connection& conn);

// Runs `body` on the shared connection inside a write transaction (lock_db_for_write) and
// returns its result, or the error of the begin or commit. For the page's writes: their wait
// for another writer holds no reader up, and a writer of this process that commits in chunks
// lets them in between two chunks. The transaction commits also when `body` fails, so that, as
// for statements run on their own, what succeeded before the failure stays done; `body` may
// begin transactions of its own (savepoints of this one), which undo their part on failure.
template <typename F>
auto with_db_write(AppState& state, db::Commit commit, F&& body)
    -> decltype(body(std::declval<db::Connection&>())) {
    const WriteTurns::Asking asking(state.write_turns);
    ZN_TRY(LibraryWrite write, state.lock_db_for_write(commit));
    auto result = body(*write.db);
    // A failure that ended the transaction itself (SQLite's own rollback) leaves nothing to
    // commit.
    if (write.db->in_transaction()) ZN_TRY_STATUS(write.tx.commit());
    return result;
}
template <typename F>
auto with_db_write(AppState& state, F&& body) -> decltype(body(std::declval<db::Connection&>())) {
    return with_db_write(state, db::Commit::usual, std::forward<F>(body));
}

}  // namespace zunavo

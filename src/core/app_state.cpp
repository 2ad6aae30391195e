#include "core/app_state.h"

#include <array>
#include <chrono>
#include <utility>

#include "core/schema.h"

namespace zunavo {

namespace {

thread_local bool t_background = false;

}  // namespace

BackgroundCommand::BackgroundCommand(bool background) : was_(t_background) {
    t_background = background;
}

BackgroundCommand::~BackgroundCommand() {
    t_background = was_;
}

LibraryGuard::LibraryGuard(AppState& state, Locked<db::Connection>::Guard guard)
    : state_(&state), guard_(std::move(guard)) {}

LibraryGuard::LibraryGuard(LibraryGuard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), guard_(std::move(other.guard_)) {
    other.guard_.reset();
}

LibraryGuard::~LibraryGuard() {
    guard_.reset();
    if (state_ != nullptr) state_->release_library();
}

LibraryGuard AppState::lock_db() {
    {
        std::unique_lock turn(turns_mutex_);
        ++waiting_;
        if (t_background) {
            // Every other taker goes first, those that came later included: a user's call
            // waits for no view's refresh that is only waiting itself.
            turns_.wait(turn, [this] { return !library_taken_ && foreground_waiting_ == 0; });
        } else {
            ++foreground_waiting_;
            turns_.wait(turn, [this] { return !library_taken_; });
            --foreground_waiting_;
        }
        --waiting_;
        library_taken_ = true;
    }
    return LibraryGuard(*this, db.lock());
}

void AppState::release_library() {
    {
        std::lock_guard turn(turns_mutex_);
        library_taken_ = false;
    }
    turns_.notify_all();
}

int AppState::waiting_for_library() {
    std::lock_guard turn(turns_mutex_);
    return waiting_;
}

namespace {

// The pauses between two attempts: those of SQLite's own busy wait, then its longest again.
constexpr std::array<int, 12> kPausesMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
// Calls `attempt` (a begin that does not wait, telling whether it failed on another
// connection's lock) until it succeeds, fails otherwise or the busy timeout's time has passed,
// with a pause between two attempts.
template <typename Attempt>
auto until_unlocked(WriteTurns& turns, std::chrono::milliseconds wait, Attempt&& attempt)
    -> decltype(attempt(std::declval<bool&>())) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (size_t n = 0;; ++n) {
        bool locked = false;
        auto begun = attempt(locked);
        if (begun || !locked || std::chrono::steady_clock::now() >= deadline) return begun;
        turns.pause(std::chrono::milliseconds(kPausesMs[std::min(n, kPausesMs.size() - 1)]));
    }
}

}  // namespace

Result<LibraryWrite> AppState::lock_db_for_write(db::Commit commit) {
    return until_unlocked(write_turns, write_wait,
                          [this, commit](bool& locked) -> Result<LibraryWrite> {
                              LibraryGuard conn = lock_db();
                              auto tx = db::Transaction::begin_now(*conn, commit);
                              if (tx) return LibraryWrite{std::move(conn), std::move(tx).value()};
                              locked = conn->locked();
                              return std::move(tx).error();
                          });
}

Result<db::Transaction> begin_job_write(AppState& state, db::Connection& conn) {
    return until_unlocked(state.write_turns, state.write_wait, [&conn](bool& locked) {
        auto tx = db::Transaction::begin_now(conn);
        locked = !tx && conn.locked();
        return tx;
    });
}

Result<db::Connection> open_job_db(AppState& state) {
    ZN_TRY(auto conn, open_library_db(state.db_path.string()));
    report_commits(conn, state.commits);
    return conn;
}

}  // namespace zunavo

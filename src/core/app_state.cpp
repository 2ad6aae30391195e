#include "core/app_state.h"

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

Result<db::Connection> open_job_db(AppState& state) {
    ZN_TRY(auto conn, open_library_db(state.db_path.string()));
    report_commits(conn, state.commits);
    return conn;
}

}  // namespace zunavo

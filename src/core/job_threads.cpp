#include "core/job_threads.h"

#include <exception>
#include <system_error>

#include "core/log.h"

namespace zunavo {

namespace {

constexpr const char* kStoppedText = "Stopped: Zunavo is quitting";

void run_reporting(const char* name, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log::error(name, e.what());
    } catch (...) {
        log::error(name, "unknown exception");
    }
}

}  // namespace

AppError stopped_error() {
    return AppError::msg(kStoppedText);
}

bool is_stopped_error(const AppError& e) {
    return e.kind() == AppError::Kind::Msg && e.text() == kStoppedText;
}

JobThreads::~JobThreads() {
    stop_and_join();
}

bool JobThreads::start(const char* name, std::function<void()> body) {
    std::list<Entry> finished;
    {
        std::lock_guard lock(mutex_);
        if (stop_.stop_requested()) return false;
        for (auto it = threads_.begin(); it != threads_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), threads_, it);
            it = next;
        }
        const auto entry = threads_.emplace(threads_.end());
        try {
            // The thread cannot reach finish() before this lock is released, so the entry
            // holds its thread by then.
            entry->thread = std::jthread([this, entry, name, body = std::move(body)] {
                run_reporting(name, body);
                finish(entry);
            });
        } catch (const std::system_error& e) {
            threads_.erase(entry);
            log::error(name, e.what());
            return false;
        }
        ++running_;
    }
    // Threads that ended: joined here (at once, as their bodies have returned), outside the
    // lock.
    finished.clear();
    return true;
}

void JobThreads::finish(std::list<Entry>::iterator entry) {
    {
        std::lock_guard lock(mutex_);
        entry->done = true;
        --running_;
    }
    idle_.notify_all();
}

void JobThreads::stop_and_join() {
    stop_.request_stop();
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        if (all.empty()) return;
        // Each thread finishes its entry (in `all` now) before it ends; the join waits for it.
        for (auto& e : all)
            if (e.thread.joinable()) e.thread.join();
    }
}

bool JobThreads::wait_idle(std::chrono::milliseconds bound,
                           const std::function<bool()>& also_idle) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound,
                          [&] { return running_ == 0 && (!also_idle || also_idle()); });
}

void JobThreads::wake_waiters() {
    // Taking the lock orders this after a waiter's look at the flags.
    { std::lock_guard lock(mutex_); }
    idle_.notify_all();
}

void JobThreads::add_running(int delta) {
    {
        std::lock_guard lock(mutex_);
        running_ += delta;
    }
    idle_.notify_all();
}

JobThreads::Busy::Busy(JobThreads& jobs) : jobs_(jobs) {
    jobs_.add_running(1);
}

JobThreads::Busy::~Busy() {
    jobs_.add_running(-1);
}

}  // namespace zunavo

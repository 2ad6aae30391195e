#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/error.h"

namespace zunavo {

// The threads of the background jobs (a library scan, a loudness run) and the one stop
// request that every background job watches. Each thread is owned here and joined: a finished
// one when the next job starts, the rest by stop_and_join() when the program ends. Work that
// runs on a thread of another owner (a watcher batch) is counted through Busy, so that waiting
// for idle covers it too.
class JobThreads {
  public:
    JobThreads() = default;
    // Stops and joins whatever still runs.
    ~JobThreads();
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // Runs `body` on a thread of its own. False, and nothing runs, once a stop was requested
    // or when no thread can be created. An exception that leaves `body` is reported on
    // standard error as "{name}: {what}".
    bool start(const char* name, std::function<void()> body);

    // Set once, for good, by request_stop() or stop_and_join(); jobs end at their next safe
    // point when they see it, and later starts do nothing.
    std::stop_token stop_token() const { return stop_.get_token(); }
    bool stop_requested() const { return stop_.stop_requested(); }
    void request_stop() { stop_.request_stop(); }
    // Requests the stop, then waits for every job thread to end.
    void stop_and_join();

    // Until no job thread runs, no Busy is held and `also_idle` (read under the same lock,
    // after every change of the count) holds; false when `bound` passed first.
    bool wait_idle(std::chrono::milliseconds bound, const std::function<bool()>& also_idle = {});
    // Makes waiters of wait_idle look at `also_idle` again (after a flag changed without a
    // job ending, as when no thread could be started for it).
    void wake_waiters();

    // Counts the current thread as running a job for as long as it lives.
    class Busy {
      public:
        explicit Busy(JobThreads& jobs);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        JobThreads& jobs_;
    };

  private:
    struct Entry {
        std::jthread thread;
        bool done = false;  // the body has returned; joining is immediate
    };
    void finish(std::list<Entry>::iterator entry);
    void add_running(int delta);

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<Entry> threads_;
    int running_ = 0;
};

// The error a job ends with when it stops because the program is quitting.
AppError stopped_error();
// Whether `e` is that error.
bool is_stopped_error(const AppError& e);

}  // namespace zunavo

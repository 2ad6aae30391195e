#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

#include "core/db.h"
#include "core/log_frame_vfs.h"
#include "support/wait.h"

namespace zunavo::testing {

// Something seen on another thread, and a wait for it. Both notifications are sent under the
// lock, so that the waiter may drop the object as soon as its wait returns.
class Sighting {
  public:
    // Until it was seen or `done` holds (checked again at each notify()); whether it was seen.
    template <typename Done>
    bool wait(Done done) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, kHangBound, [&] { return seen_ || done(); });
        return seen_;
    }
    // Until `done` holds (checked again at each notify()); whether it does. Once it returns
    // true, the notify() that made `done` hold has ended.
    template <typename Done>
    bool wait_until(Done done) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, kHangBound, done);
    }
    // Runs `change` (what makes `done` hold) and wakes the waiter.
    template <typename Change>
    void notify(Change change) {
        const std::lock_guard lock(m_);
        change();
        cv_.notify_all();
    }

  protected:
    void see() {
        notify([this] { seen_ = true; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool seen_ = false;
};

// Sees a connection's busy handler asked, that is one of its statements waiting for another
// connection's lock. In its place the connection waits as the busy timeout would, in steps of a
// millisecond, for up to about 15 s. Made and dropped by the holder of the connection's lock.
class BusyWatch : public Sighting {
  public:
    explicit BusyWatch(db::Connection& conn) : conn_(conn) {
        sqlite3_busy_handler(conn_.raw(), &BusyWatch::on_busy, this);
    }
    // The usual busy timeout again.
    ~BusyWatch() { conn_.set_busy_timeout(15000); }
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;

  private:
    static int on_busy(void* self, int tries) {
        static_cast<BusyWatch*>(self)->see();
        // Not a wait the test times: this is the connection's busy handler, which must pause
        // between its retries as SQLite's own busy timeout does; the test waits on see().
        sqlite3_sleep(1);
        return tries < 15000 ? 1 : 0;
    }
    db::Connection& conn_;
};

// Sees a pause taken through sqlite3_sleep (the default file layer's sleep) while it lives: it
// stands in as the default layer, a copy of the real one. The library's connections keep their
// own layer over the real one.
class SleepWatch : public Sighting {
  public:
    SleepWatch() {
        db::start_library();  // the log frame layer registered over the real default layer, not
                              // this one
        real_ = sqlite3_vfs_find(nullptr);
        layer_ = *real_;
        layer_.zName = "sleep-watch";
        layer_.xSleep = &SleepWatch::on_sleep;
        watching_ = this;
        sqlite3_vfs_register(&layer_, 1);
    }
    ~SleepWatch() {
        sqlite3_vfs_unregister(&layer_);
        sqlite3_vfs_register(real_, 1);
        watching_ = nullptr;
    }
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

  private:
    // The library's own pause, seen and then taken as asked: the test waits on see(), not on it.
    static int on_sleep(sqlite3_vfs*, int micros) {
        watching_->see();
        return watching_->real_->xSleep(watching_->real_, micros);
    }
    static inline SleepWatch* watching_ = nullptr;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs layer_{};
};

}  // namespace zunavo::testing

#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

#include "core/db.h"
#include "support/wait.h"

namespace zunavo::testing {

// Tells when a connection's busy handler is first asked, that is when one of its statements
// waits for another connection's lock. In its place the connection waits as the busy timeout
// would, in steps of a millisecond, for up to about 15 s. Made and dropped by the holder of the
// connection's lock.
class BusyWatch {
  public:
    explicit BusyWatch(db::Connection& conn) : conn_(conn) {
        sqlite3_busy_handler(conn_.raw(), &BusyWatch::on_busy, this);
    }
    // The usual busy timeout again.
    ~BusyWatch() { conn_.set_busy_timeout(15000); }
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;

    // Until the connection waits or `done` holds (checked again at each notify()); whether it
    // waited.
    template <typename Done>
    bool wait(Done done) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, kHangBound, [&] { return waited_ || done(); });
        return waited_;
    }
    void notify() {
        { const std::lock_guard lock(m_); }
        cv_.notify_all();
    }

  private:
    static int on_busy(void* self, int tries) {
        auto* w = static_cast<BusyWatch*>(self);
        {
            const std::lock_guard lock(w->m_);
            w->waited_ = true;
        }
        w->cv_.notify_all();
        sqlite3_sleep(1);
        return tries < 15000 ? 1 : 0;
    }
    db::Connection& conn_;
    std::mutex m_;
    std::condition_variable cv_;
    bool waited_ = false;
};

}  // namespace zunavo::testing

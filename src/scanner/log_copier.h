#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/db.h"

namespace zunavo::scanner {

// Copies the write-ahead log of a long writer's commits into the database file on a thread of
// its own, while the writer goes on writing. The writer then neither waits for that copy (nor
// for the file's sync that ends it) nor lets its log grow for the whole import: once the log is
// copied whole, the next transaction starts it over from its beginning. The copy is a passive
// checkpoint: it never waits for a reader or the writer and never keeps them waiting.
class LogCopier {
  public:
    // `conn` is a connection of its own to the writer's database, used by the copying thread
    // alone.
    explicit LogCopier(db::Connection conn);
    // Copies what the commits announced so far left in the log, then stops the thread.
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // The writer committed a transaction: its pages are copied soon.
    void committed();

  private:
    void run(const std::stop_token& stop);
    void copy();

    db::Connection conn_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    uint64_t announced_ = 0;  // under mutex_
    uint64_t copied_ = 0;     // the copying thread's own
    std::jthread thread_;     // last: started once the rest is in place, joined first
};

}  // namespace zunavo::scanner

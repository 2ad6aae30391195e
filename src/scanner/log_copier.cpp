/*
 * Each commit raises a counter and wakes a thread, which runs one checkpoint for however many
 * arrived since its last.
 */
#include "scanner/log_copier.h"

#include <sqlite3.h>

namespace zunavo::scanner {

LogCopier::LogCopier(db::Connection conn)
    : conn_(std::move(conn)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

LogCopier::~LogCopier() {
    thread_.request_stop();
    thread_.join();
}

void LogCopier::committed() {
    {
        std::lock_guard lock(mutex_);
        ++announced_;
    }
    wake_.notify_one();
}

void LogCopier::copy() {
    // Errors are left alone: whatever is not copied now stays in the log for a later checkpoint.
    (void)sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
}

void LogCopier::run(const std::stop_token& stop) {
    while (true) {
        uint64_t announced = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return announced_ > copied_; });
            announced = announced_;
        }
        // Tested before the stop request, so commits announced before destruction still get a
        // checkpoint.
        if (announced > copied_) {
            copy();
            // Takes the count read before the copy: if announced_ goes from 3 to 5 meanwhile, the
            // next wait returns at once.
            copied_ = announced;
        } else if (stop.stop_requested()) {
            return;
        }
    }
}

}  // namespace zunavo::scanner

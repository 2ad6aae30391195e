#pragma once

#include <cstdint>

#include "core/db.h"
#include "core/json.h"

namespace zunavo {

struct AppState;
class EventSink;

// The counts a finished scan reports ("scan-finished").
struct ScanCounts {
    uint64_t added = 0;
    uint64_t updated = 0;
    uint64_t missing = 0;
    uint64_t removed = 0;
    uint64_t total = 0;
};
Json scan_counts_json(const ScanCounts& c);

// Starts a library scan on a job thread of its own (AppState::jobs) unless the program is
// stopping. While one is pending or running (AppState::scanning), the request makes it run once
// more when it ends, however many requests come meanwhile (AppState::scan_again), since the
// folder list or the files it read may have changed since. Never waits.
void start_library_scan(AppState& state, EventSink& events);

// The scan thread's body: scan_library, then clear `scanning`, send "scan-finished" or
// "scan-error" (a failure is also reported on standard error, "scan: ..."), send
// "library-changed"; all of it again when a scan was asked for meanwhile; then start the
// loudness worker.
void run_library_scan(AppState& state, EventSink& events);

// The scan itself, under the library write lock: discovery, missing flags and removals,
// change detection, import, prune. Sends "scan-progress" events only. A stop request of
// AppState::jobs ends it with stopped_error() between steps, or at an import chunk (the chunk
// being written rolls back).
Result<ScanCounts> scan_library(AppState& state, EventSink& events);

// SELECT COUNT(*) FROM songs WHERE missing = 0.
Result<int64_t> count_present_songs(db::Connection& conn);

}  // namespace zunavo

#include "audio/loudness_worker.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stop_token>
#include <vector>

#include <tbb/task_arena.h>

#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/schema.h"
#include "core/write_lock.h"
#include "library/catalogue_changes.h"

namespace zunavo {
namespace {

constexpr int64_t kBatchSize = 16;
constexpr int kAnalysisThreads = 2;
constexpr int64_t kPending = 0, kMeasured = 1, kFailed = 2;

// A pending song as read with its batch. Size and modification time are kept exactly as
// stored so that the write can tell whether the catalogue row changed meanwhile.
struct PendingSong {
    int64_t id = 0;
    std::string path;
    db::Value size;
    db::Value mtime;
};

void report_db_error(const AppError& e) {
    log::error("loudness", e.text());
}

void send_progress(EventSink& events, int64_t done, int64_t total) {
    Json payload = Json::object();
    payload["done"] = static_cast<uint64_t>(std::min(done, total));
    payload["total"] = static_cast<uint64_t>(total);
    events.emit_all("loudness-progress", payload);
}

Result<int64_t> count_pending(db::Connection& conn) {
    return conn.query_int("SELECT COUNT(*) FROM songs WHERE loudness_state = ?1 AND missing = 0",
                          {kPending});
}

Result<std::vector<PendingSong>> read_batch(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("SELECT id, path, file_size, file_mtime FROM songs "
                                 "WHERE loudness_state = ?1 AND missing = 0 ORDER BY id LIMIT ?2"));
    ZN_TRY_STATUS(st.bind_all({kPending, kBatchSize}));
    std::vector<PendingSong> batch;
    for (;;) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        batch.push_back({st.get_int(0), st.get_text(1), st.get_value(2), st.get_value(3)});
    }
    return batch;
}

// A file whose analysis faults is treated like one that fails.
std::optional<LoudnessMeasurement> analyze_safely(const LoudnessAnalyzer& analyze,
                                                  const std::string& path) {
    try {
        auto r = analyze(path);
        if (r) return *r;
    } catch (...) {
    }
    return std::nullopt;
}

// Once a stop is requested the files not begun are skipped: the caller drops the batch.
std::vector<std::optional<LoudnessMeasurement>> analyze_batch(tbb::task_arena& arena,
                                                              const LoudnessAnalyzer& analyze,
                                                              const std::vector<PendingSong>& batch,
                                                              const std::stop_token& stop) {
    std::vector<std::optional<LoudnessMeasurement>> results(batch.size());
    arena.execute([&] {
        parallel_each(batch.size(), [&](size_t i) {
            if (!stop.stop_requested()) results[i] = analyze_safely(analyze, batch[i].path);
        });
    });
    return results;
}

// Writes one batch in one transaction. A row whose file size or time changed while it was
// being measured (the scanner saw new content) is left pending: the next batch measures the
// new content instead of storing a figure for the old one.
Status write_batch(db::Connection& conn, const std::vector<PendingSong>& batch,
                   const std::vector<std::optional<LoudnessMeasurement>>& results) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    for (size_t i = 0; i < batch.size(); ++i) {
        const PendingSong& s = batch[i];
        if (results[i]) {
            ZN_TRY_STATUS(conn.execute(
                "UPDATE songs SET loudness = ?1, peak = ?2, loudness_state = ?3 "
                "WHERE id = ?4 AND loudness_state = ?5 AND file_size = ?6 AND file_mtime = ?7",
                {results[i]->loudness, results[i]->peak, kMeasured, s.id, kPending, s.size,
                 s.mtime}));
        } else {
            ZN_TRY_STATUS(conn.execute(
                "UPDATE songs SET loudness_state = ?1 "
                "WHERE id = ?2 AND loudness_state = ?3 AND file_size = ?4 AND file_mtime = ?5",
                {kFailed, s.id, kPending, s.size, s.mtime}));
        }
    }
    return tx.commit();
}

// The batch is written on the shared connection: loudness figures are nothing the catalogue's
// kept summaries read, and written there they do not make those summaries out of date (a
// commit on the job's own connection would). The write lock first, so that a scan's long
// writing is waited for without holding the shared connection; another program's writer is
// waited for without holding it either (lock_db_for_write). The page's writes that wait go
// first.
Status write_batch_shared(AppState& state, const std::vector<PendingSong>& batch,
                          const std::vector<std::optional<LoudnessMeasurement>>& results) {
    state.write_turns.between_chunks(state.jobs.stop_token());
    const LibraryWriteLock write(state);
    ZN_TRY(LibraryWrite db, state.lock_db_for_write());
    ZN_TRY_STATUS(
        without_catalogue_change(*db.db, [&] { return write_batch(*db.db, batch, results); }));
    return db.tx.commit();
}

enum class RunEnd { done, failed, stopped };

// One run over the pending songs. A stop request ends it between files; the batch in hand is
// then not written.
RunEnd measure_pending(AppState& state, db::Connection& conn, EventSink& events,
                       const LoudnessAnalyzer& analyze) {
    const auto stop = state.jobs.stop_token();
    auto total = count_pending(conn);
    if (!total) {
        report_db_error(total.error());
        return RunEnd::failed;
    }
    if (*total == 0) return RunEnd::done;

    tbb::task_arena arena(kAnalysisThreads);
    send_progress(events, 0, *total);
    int64_t done = 0;
    for (;;) {
        if (stop.stop_requested()) return RunEnd::stopped;
        auto batch = read_batch(conn);
        if (!batch) {
            report_db_error(batch.error());
            return RunEnd::failed;
        }
        if (batch->empty()) return RunEnd::done;
        const auto results = analyze_batch(arena, analyze, *batch, stop);
        if (stop.stop_requested()) return RunEnd::stopped;
        if (auto st = write_batch_shared(state, *batch, results); !st) {
            report_db_error(st.error());
            return RunEnd::failed;
        }
        done += static_cast<int64_t>(batch->size());
        send_progress(events, done, *total);
    }
}

void finish_run(AppState& state, EventSink& events) {
    state.loudness_running.exchange(false);
    try {
        events.emit_all("loudness-finished", nullptr);
    } catch (...) {
    }
}

}  // namespace

void start_loudness_worker(AppState& state, EventSink& events) {
    if (state.loudness_running.exchange(true)) return;
    if (!state.jobs.start("loudness",
                          [&state, &events] { run_loudness_analysis(state, events); })) {
        // The program is stopping, or no thread could be made: leave the flag clear so that
        // the next scan can try again.
        state.loudness_running.exchange(false);
        state.jobs.wake_waiters();
    }
}

void run_loudness_analysis(AppState& state, EventSink& events) {
    run_loudness_analysis(state, events, analyze_loudness);
}

void run_loudness_analysis(AppState& state, EventSink& events, const LoudnessAnalyzer& analyze,
                           const std::function<void()>& at_run_end) {
    bool holding_flag = true;  // set by the starter
    try {
        auto conn = open_job_db(state);
        if (!conn) {
            report_db_error(conn.error());
            holding_flag = false;
            finish_run(state, events);
            return;
        }
        for (;;) {
            const RunEnd end = measure_pending(state, *conn, events, analyze);
            if (end == RunEnd::done && at_run_end) at_run_end();
            holding_flag = false;
            finish_run(state, events);
            if (end != RunEnd::done) return;
            // A scan that ended between our last empty batch and the clearing of the flag found
            // the flag set and started nobody: look again and, if songs wait and no other worker
            // took the flag meanwhile, measure them in a new run on this thread.
            auto pending = count_pending(*conn);
            if (!pending || *pending == 0) return;
            if (state.jobs.stop_requested() || state.loudness_running.exchange(true)) return;
            holding_flag = true;
        }
    } catch (const std::exception& e) {
        report_db_error(AppError::msg(e.what()));
    } catch (...) {
        report_db_error(AppError::msg("internal error"));
    }
    // Something threw mid-run: the flag must not stay set.
    if (holding_flag) finish_run(state, events);
}

}  // namespace zunavo

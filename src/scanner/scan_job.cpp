#include "scanner/scan_job.h"

#include <atomic>
#include <exception>
#include <optional>
#include <unordered_set>

#include <tbb/task_group.h>

#include "audio/loudness_worker.h"
#include "core/app_state.h"
#include "core/commit_signal.h"
#include "core/db_rows.h"
#include "core/events.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/schema.h"
#include "core/write_lock.h"
#include "library/catalogue_indexes.h"
#include "library/library_folders.h"
#include "library/prune.h"
#include "scanner/artwork.h"
#include "scanner/discovery.h"
#include "scanner/import.h"
#include "scanner/log_copier.h"

namespace zunavo {

namespace {

void emit_scan_progress(EventSink& events, const char* phase, uint64_t processed, uint64_t total) {
    Json p = Json::object();
    p["phase"] = phase;
    p["processed"] = processed;
    p["total"] = total;
    events.emit_all("scan-progress", p);
}

Result<scanner::KnownSongs> load_known_songs(db::Connection& conn) {
    scanner::KnownSongs known;
    ZN_TRY(int64_t rows, conn.query_int("SELECT COUNT(*) FROM songs"));
    known.reserve(static_cast<size_t>(rows));
    ZN_TRY(auto st, conn.prepare("SELECT id, path, file_size, file_mtime, missing FROM songs"));
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t id, column::integer(st, 0));
        ZN_TRY(std::string path, column::text(st, 1));
        ZN_TRY(int64_t size, column::integer(st, 2));
        ZN_TRY(int64_t mtime, column::integer(st, 3));
        known.emplace(std::move(path), scanner::KnownSong{id, size, mtime, st.get_int(4) != 0});
    }
    return known;
}

// Flags songs whose files were not found and deletes songs outside every music folder, in one
// transaction.
Status flag_missing_and_remove(db::Connection& conn, const scanner::KnownSongs& known,
                               const std::unordered_set<std::string_view>& found,
                               const std::vector<std::string>& folders, ScanCounts& counts) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY(auto flag, conn.prepare("UPDATE songs SET missing = 1 WHERE id = ?1"));
    uint64_t missing = 0, removed = 0;
    for (const auto& [path, song] : known) {
        if (found.count(path)) continue;
        bool listed = false;
        for (const auto& f : folders)
            if (is_within(path, f)) {
                listed = true;
                break;
            }
        if (!listed) {
            ZN_TRY_STATUS(delete_songs(conn, song.id));
            ++removed;
        } else if (!song.missing) {
            ZN_TRY_STATUS(flag.reset());
            ZN_TRY_STATUS(flag.bind(1, song.id));
            ZN_TRY_STATUS(flag.step());
            ++missing;
        }
    }
    ZN_TRY_STATUS(tx.commit());
    counts.missing = missing;
    counts.removed = removed;
    return {};
}

// Without statistics the planner takes the missing-flag index for the prune step's per-album
// subqueries, which makes it quadratic in the number of songs.
void ensure_statistics(db::Connection& conn) {
    auto has_table =
        conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
    bool empty = !has_table || *has_table == 0;
    if (!empty) {
        auto rows = conn.query_int("SELECT COUNT(*) FROM sqlite_stat1");
        empty = !rows || *rows == 0;
    }
    if (empty) (void)conn.exec("PRAGMA analysis_limit=400; ANALYZE;");
}

// The catalogue's indexes, in one transaction.
Status build_catalogue_indexes(db::Connection& conn) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY_STATUS(ensure_catalogue_indexes(conn));
    return tx.commit();
}

// Imports the list (import_batch). An import of several chunks leaves the log's checkpoints
// to a copier thread beside the writer (or, without one, to its end), and a first import into
// an empty catalogue also the indexes that new songs land anywhere in, built once at its end;
// its chunks stay visible and searchable as they commit. After a stop, the connections'
// closing checkpoints the log and the next start-up builds the indexes that are missing.
Status import_files(AppState& state, db::Connection& conn, const std::vector<std::string>& folders,
                    scanner::ArtworkContext& artwork, const std::vector<scanner::ImportItem>& items,
                    bool empty_catalogue, scanner::ImportCounters& imported, EventSink& events,
                    const std::stop_token& stop) {
    const bool first_import = empty_catalogue && !items.empty();
    const bool large = items.size() > scanner::kImportChunk;
    if (first_import) ZN_TRY_STATUS(drop_indexes_for_first_import(conn));
    std::optional<scanner::LogCopier> copier;
    if (large) {
        defer_checkpoints(conn, true);
        if (auto own = open_library_db(state.db_path.string())) copier.emplace(std::move(*own));
    }
    Status status = scanner::import_batch(
        conn, folders, artwork, items, imported,
        [&events, &copier](const char* phase, uint64_t done, uint64_t total) {
            // Past 0, each report follows a chunk's commit.
            if (copier && done > 0) copier->committed();
            emit_scan_progress(events, phase, done, total);
        },
        stop, &state.write_turns);
    if (stop.stop_requested()) return status;
    if (first_import) {
        const Status built = build_catalogue_indexes(conn);
        if (built && copier) copier->committed();
        if (status) status = built;
    }
    if (large) {
        // The whole log into the database file, now: the copier's last copy, or a checkpoint
        // here. The next write restarts the log and cuts its file back to the connection's
        // size limit (open_import_db). Should this fail, the log stays whole and a later
        // checkpoint writes it.
        const bool copied = copier.has_value();
        copier.reset();
        defer_checkpoints(conn, false);
        if (!copied) (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE);");
    }
    return status;
}

}  // namespace

Json scan_counts_json(const ScanCounts& c) {
    Json j = Json::object();
    j["added"] = c.added;
    j["updated"] = c.updated;
    j["missing"] = c.missing;
    j["removed"] = c.removed;
    j["total"] = c.total;
    return j;
}

Result<int64_t> count_present_songs(db::Connection& conn) {
    return conn.query_int("SELECT COUNT(*) FROM songs WHERE missing = 0");
}

Result<ScanCounts> scan_library(AppState& state, EventSink& events) {
    const LibraryWriteLock write(state);
    // A stop request (the program is quitting) ends the scan between its steps; within the
    // import, at the next chunk.
    const auto stop = state.jobs.stop_token();
    const auto stopped = [&] { return stop.stop_requested(); };
    // A scan asked for until here is this one: it reads the folder list and the files after.
    state.scan_again.store(false);
    ZN_TRY(auto folders, load_library_folders(state));
    ScanCounts counts;
    if (folders.empty()) return counts;
    bool any = false;
    for (const auto& f : folders) any = any || is_existing_folder(f);
    if (!any) return AppError::msg("Music folder not found: " + folders.front());
    if (stopped()) return stopped_error();

    ZN_TRY(auto conn, scanner::open_import_db(state));
    scanner::ArtworkContext artwork(state.artwork_dir);

    emit_scan_progress(events, "discovering", 0, 0);
    // The catalogue's songs are loaded on the pool while this thread walks the folders.
    std::optional<Result<scanner::KnownSongs>> loaded;
    std::atomic<bool> load_done{false};
    tbb::task_group loading;
    loading.run([&] {
        loaded.emplace(load_known_songs(conn));
        // Seen by ThreadSanitizer, unlike the hand-off inside the task group's wait.
        load_done.store(true, std::memory_order_release);
    });
    const auto files = scanner::walk_library_folders(folders);
    loading.wait();
    (void)load_done.load(std::memory_order_acquire);
    if (stopped()) return stopped_error();

    if (!*loaded) return loaded->error();
    const scanner::KnownSongs known = std::move(**loaded);
    loaded.reset();
    std::unordered_set<std::string_view> found(files.begin(), files.end());
    ZN_TRY_STATUS(flag_missing_and_remove(conn, known, found, folders, counts));
    if (stopped()) return stopped_error();

    // Change detection: one file-details lookup per known file, in parallel, order kept.
    std::vector<std::optional<scanner::ImportItem>> classified(files.size());
    parallel_each(files.size(), [&](size_t i) {
        classified[i] = scanner::classify_scanned_file(files[i], known);
    });
    std::vector<scanner::ImportItem> items;
    for (auto& c : classified)
        if (c) items.push_back(std::move(*c));
    classified.clear();

    scanner::ImportCounters imported;
    ZN_TRY_STATUS(
        import_files(state, conn, folders, artwork, items, known.empty(), imported, events, stop));
    counts.added = imported.added;
    counts.updated = imported.updated;
    if (stopped()) return stopped_error();

    emit_scan_progress(events, "finishing", items.size(), items.size());
    ensure_statistics(conn);
    ZN_TRY_STATUS(prune_library(conn));
    ZN_TRY(int64_t total, count_present_songs(conn));
    counts.total = static_cast<uint64_t>(total);
    // The planner's statistics follow the catalogue: a scan that changed nothing leaves them as
    // they are (looking costs a no-change rescan of a large library a sixth of its time).
    if (counts.added + counts.updated + counts.missing + counts.removed > 0)
        (void)conn.exec("PRAGMA optimize;");
    return counts;
}

void run_library_scan(AppState& state, EventSink& events) {
    for (;;) {
        // Whatever happens in the scan, `scanning` is cleared and the closing events are sent.
        auto result = [&]() -> Result<ScanCounts> {
            try {
                return scan_library(state, events);
            } catch (const std::exception& e) {
                return AppError::msg(e.what());
            } catch (...) {
                return AppError::msg("unknown exception");
            }
        }();
        // Asked for during this run (the list it read may be out of date): once more, with
        // `scanning` left set in between, unless the program is stopping.
        const bool again = state.scan_again.exchange(false) && !state.jobs.stop_requested();
        if (!again) state.scanning.store(false);
        if (result) {
            events.emit_all("scan-finished", scan_counts_json(*result));
        } else {
            if (!is_stopped_error(result.error())) log::error("scan", result.error().text());
            events.emit_all("scan-error", Json(result.error().text()));
        }
        events.emit_all("library-changed", nullptr);
        if (again) continue;
        // A request between the look and the clearing found `scanning` still set and left its
        // mark: it runs here, unless a request since has started a scan of its own.
        if (!state.scan_again.load() || state.jobs.stop_requested() ||
            state.scanning.exchange(true))
            break;
    }
    start_loudness_worker(state, events);
}

void start_library_scan(AppState& state, EventSink& events) {
    if (state.scanning.exchange(true)) {
        // Coalesced: however many requests come during one scan, one more scan follows it.
        state.scan_again.store(true);
        // The scan may have cleared its flag and looked for requests before this one was
        // noted. Whichever of the two claims the flag again starts the next scan.
        if (state.scanning.exchange(true)) return;
    }
    if (!state.jobs.start("scan", [&state, &events] { run_library_scan(state, events); })) {
        // The program is stopping, or no thread could be made: nothing would ever clear the
        // flag, and every later scan would be dropped.
        state.scanning.store(false);
        state.jobs.wake_waiters();
    }
}

}  // namespace zunavo

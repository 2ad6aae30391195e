#include "scanner/folder_watcher.h"

#include <sys/stat.h>

#include <algorithm>

#include "audio/loudness_worker.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/write_lock.h"
#include "library/library_folders.h"
#include "library/prune.h"
#include "scanner/artwork.h"
#include "scanner/discovery.h"
#include "scanner/import.h"
#include "scanner/scan_job.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

// Path order component by component: "/a/b" < "/a b" although ' ' < '/' as bytes.
bool component_less(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const size_t ie = std::min(a.find('/', i), a.size());
        const size_t je = std::min(b.find('/', j), b.size());
        const int c = a.compare(i, ie - i, b, j, je - j);
        if (c != 0) return c < 0;
        i = ie + 1;
        j = je + 1;
    }
    return i >= a.size() && j < b.size();
}

// Flags the song at each gone path and every song below it. The folder test is a range on the
// path index ("prefix/" <= path < "prefix0", '0' following '/'), the same rows as a prefix test
// on substr(path) but without reading every song.
Result<bool> flag_gone(db::Connection& conn, const std::vector<std::string>& gone) {
    bool changed = false;
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY(auto st, conn.prepare("UPDATE songs SET missing = 1 WHERE missing = 0\n"
                                 "AND (path = ?1 OR (path >= ?2 AND path < ?3))"));
    for (const auto& text : gone) {
        std::string base = text;
        while (!base.empty() && base.back() == '/') base.pop_back();
        ZN_TRY_STATUS(st.reset());
        ZN_TRY_STATUS(st.bind_all({text, base + "/", base + "0"}));
        ZN_TRY_STATUS(st.step());
        if (conn.changes() > 0) changed = true;
    }
    ZN_TRY_STATUS(tx.commit());
    return changed;
}

Result<std::vector<scanner::ImportItem>> classify_candidates(
    db::Connection& conn, const std::vector<std::string>& candidates) {
    std::vector<scanner::ImportItem> items;
    ZN_TRY(auto st,
           conn.prepare("SELECT id, file_size, file_mtime, missing FROM songs WHERE path = ?1"));
    for (const auto& path : candidates) {
        ZN_TRY_STATUS(st.reset());
        ZN_TRY_STATUS(st.bind(1, path));
        ZN_TRY(bool row, st.step());
        if (!row) {
            items.push_back({path, std::nullopt});
            continue;
        }
        const scanner::KnownSong song{st.get_int(0), st.get_int(1), st.get_int(2),
                                      st.get_int(3) != 0};
        if (auto item = scanner::classify_known_file(path, song)) items.push_back(std::move(*item));
    }
    ZN_TRY_STATUS(st.reset());
    return items;
}

// The batch after the write lock is taken; an error or a stop request ends it. `imported` is set
// once files are being written into the catalogue (chunks may be committed before a failure),
// `changed` once the batch has changed the catalogue and pruned it.
Status run_batch(AppState& state, const std::vector<std::string>& folders,
                 const std::vector<std::string>& paths, const scanner::ProgressFn& progress,
                 bool& imported, bool& changed) {
    const auto stop = state.jobs.stop_token();
    ZN_TRY(auto conn, scanner::open_import_db(state));
    scanner::ArtworkContext artwork(state.artwork_dir);

    std::vector<std::string> candidates, gone;
    for (const auto& path : paths) {
        const bool listed = std::any_of(folders.begin(), folders.end(),
                                        [&](const std::string& f) { return is_within(path, f); });
        // Names that are not UTF-8 are never stored (nor found by a scan): leave them out.
        if (!listed || !text::is_valid_utf8(path)) continue;
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            auto files = scanner::collect_audio_files(path);
            candidates.insert(candidates.end(), files.begin(), files.end());
        } else if (exists && S_ISREG(st.st_mode)) {
            if (scanner::is_audio_file(path)) candidates.push_back(path);
        } else {
            gone.push_back(path);
        }
    }
    std::sort(candidates.begin(), candidates.end(), component_less);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    if (stop.stop_requested()) return stopped_error();
    ZN_TRY(bool touched, flag_gone(conn, gone));
    if (stop.stop_requested()) return stopped_error();
    ZN_TRY(auto items, classify_candidates(conn, candidates));
    if (!items.empty()) {
        scanner::ImportCounters counters;
        const scanner::ProgressFn quiet = [](const char*, uint64_t, uint64_t) {};
        imported = true;
        ZN_TRY_STATUS(scanner::import_batch(conn, folders, artwork, items, counters,
                                            progress ? progress : quiet, stop, &state.write_turns));
        touched = true;
    }
    if (touched) {
        if (stop.stop_requested()) return stopped_error();
        ZN_TRY_STATUS(prune_library(conn));
        changed = true;
    }
    return {};
}

// How long a change's announcement waits for the kept catalogue data at most: the views that
// reload on it would otherwise compute that data themselves, under the shared connection's
// lock, while the refresher computes it too.
constexpr std::chrono::milliseconds kAnnounceWait{1000};

void announce_change(AppState& state, EventSink& events) {
    if (state.wait_kept_current && !state.scanning.load() && !state.jobs.stop_requested())
        state.wait_kept_current(kAnnounceWait);
    events.emit_all("library-changed", nullptr);
}

}  // namespace

void handle_watch_events(AppState& state, EventSink& events,
                         const std::vector<std::string>& folders, const scanner::WatchBatch& batch,
                         const scanner::ProgressFn& import_progress) {
    const JobThreads::Busy busy(state.jobs);
    if (const auto* error = std::get_if<AppError>(&batch)) {
        log::error("watcher", error->text());
        return;
    }
    const auto& paths = std::get<std::vector<std::string>>(batch);
    if (paths.empty() || state.jobs.stop_requested()) return;
    bool imported = false, changed = false;
    {
        const LibraryWriteLock write(state);
        const auto st = run_batch(state, folders, paths, import_progress, imported, changed);
        if (!st && !is_stopped_error(st.error())) log::error("watcher", st.error().text());
    }
    // Announced outside the write lock, which a tag write or a scan may be waiting for.
    if (changed) announce_change(state, events);
    // New and changed songs wait for their loudness, as after a scan (a run in progress takes
    // them on).
    if (imported) start_loudness_worker(state, events);
}

Status start_folder_watcher(AppState& state, EventSink& events, WatchOptions options) {
    // The settings are read under the slot's lock: of set-ups running at once, the last one to
    // get it watches the folders as they are now.
    auto slot = state.watcher.lock();
    ZN_TRY(auto folders, load_library_folders(state));
    ZN_TRY(bool enabled, load_watch_enabled(state));
    if (auto old = std::move(*slot)) {
        // Dropping a watcher waits for its batch in progress, which may wait for a scan's end:
        // a job thread of its own does that wait. Once the program stops, it is done here.
        if (!state.jobs.start("watcher", [old = std::move(old)]() mutable { old.reset(); }))
            old.reset();
    }
    if (!enabled || folders.empty() || state.jobs.stop_requested()) return {};

    auto handle = [&state, &events, folders, progress = std::move(options.import_progress),
                   after = std::move(options.after_batch)](const scanner::WatchBatch& batch) {
        handle_watch_events(state, events, folders, batch, progress);
        if (after) after(batch);
    };
    ZN_TRY(auto watcher,
           scanner::DebouncedWatcher::create(options.quiet, std::move(handle), [&state, &events] {
               start_library_scan(state, events);
           }));
    for (const auto& folder : folders) {
        if (!is_existing_folder(folder)) continue;
        ZN_TRY_STATUS(watcher->watch_recursive(folder));
    }
    watcher->start();
    *slot = std::make_shared<FolderWatcher>(FolderWatcher{std::move(watcher), folders});
    return {};
}

Status follow_stored_folders(AppState& state, EventSink& events) {
    ZN_TRY(auto folders, load_library_folders(state));
    ZN_TRY(bool enabled, load_watch_enabled(state));
    bool agree = false;
    {
        auto slot = state.watcher.lock();
        const bool wanted = enabled && !folders.empty();
        agree = *slot ? wanted && (*slot)->folders == folders : !wanted;
    }
    if (!agree) start_folder_watcher_in_background(state, events);
    return {};
}

void start_folder_watcher_in_background(AppState& state, EventSink& events) {
    const bool started = state.jobs.start("watcher set-up", [&state, &events] {
        const Status st = start_folder_watcher(state, events);
        if (st) return;
        log::warning("watcher", st.error().text());
        // The page hears of a watch limit with the scan's news: changes then wait for a rescan.
        if (st.error().text() == scanner::kWatchLimitReached)
            events.emit_all("scan-error", Json(st.error().text()));
    });
    if (!started && !state.jobs.stop_requested())
        log::warning("watcher", "the folder watcher could not be started");
}

}  // namespace zunavo

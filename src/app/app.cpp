#include "app/app.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/app_state.h"
#include "core/events.h"
#include "core/json.h"
#include "core/log.h"
#include "core/owned_folder.h"
#include "core/runtime.h"
#include "core/schema.h"
#include "core/shell_services.h"
#include "library/catalogue_edits.h"
#include "library/catalogue_indexes.h"
#include "library/catalogue_mark.h"
#include "library/catalogue_refresher.h"
#include "library/fts_rank.h"
#include "library/kept_album_answer.h"
#include "library/library_folders.h"
#include "platform/data_dirs.h"
#include "radio/relay.h"
#include "scanner/folder_watcher.h"
#include "scanner/scan_job.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

Status create_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return AppError::io(ec.value());
    return {};
}

void remove_unowned_and_empty_root(const fs::path& root) {
    remove_unowned(root);
    std::error_code ec;
    fs::remove(root, ec);  // only when nothing is left in it
}

}  // namespace

Result<DataPaths> resolve_data_paths() {
    ZN_TRY(auto data, platform::data_dir());
    ZN_TRY(auto local, platform::local_data_dir());
    ZN_TRY(auto cache, platform::cache_dir());
    return DataPaths{std::move(data), std::move(local), std::move(cache)};
}

App::App(EventSink& events, ShellServices& shell)
    : events_(events),
      shell_(shell),
      registry_(build_command_registry()),
      runtime_(std::make_unique<Runtime>(std::max(4u, std::thread::hardware_concurrency()), 8)) {}

App::~App() {
    join();
}

void App::stop() {
    if (state_) {
        // Asked first, so that a watcher batch or a scan in progress ends at its next step
        // rather than running to its end.
        state_->jobs.request_stop();
        // The watcher: its reader, then a batch in progress. Starts after the request do
        // nothing, so the slot stays empty.
        state_->watcher.lock()->reset();
        // The radio relay: its listener and every stream it serves.
        state_->radio_relay.lock()->reset();
        // The scan, the loudness run and watchers dropped earlier that still finish a batch.
        state_->jobs.stop_and_join();
    }
    if (refresher_) refresher_->stop();
    if (state_ && !kept_albums_.empty())
        if (auto kept = keep_album_answer(*state_->lock_db(), std::exchange(kept_albums_, {}));
            !kept)
            log::warning("albums", kept.error().text());
    // Last, once every job that writes has ended: the write-ahead log into library.db, so that
    // the file alone is the whole library (a copy or a backup of it included). Nothing here
    // waits for another process: while one still has the library open, what its readers need
    // stays in the log, and the last program to close the library folds it. When it cannot
    // finish, the log keeps the changes and the next open reads them from there.
    // This process's folder of copies is let go: removed with its lock file when it is empty
    // (a zunavo-cli run leaves nothing behind), else left for the next start to remove.
    if (state_) state_->playback_folder.lock()->reset();
    if (state_) {
        auto folded = db::checkpoint_into_file(*state_->lock_db());
        if (folded && !*folded)
            log::info("library",
                      "another program has the library open: the log is folded when it closes");
        if (!folded)
            log::warning("library",
                         "the log was not folded into the library file: " + folded.error().text());
    }
}

bool App::stop_within(std::chrono::milliseconds bound) {
    if (state_) {
        state_->jobs.request_stop();
        state_->watcher.lock()->reset();
        state_->radio_relay.lock()->reset();
        if (!state_->jobs.wait_idle(bound)) {
            state_->playback_folder.lock()->reset();
            // A job that writes on a connection of its own may hold the write lock: the fold
            // then copies what is committed and leaves the log to the next start.
            if (auto folded = db::checkpoint_into_file(*state_->lock_db()); !folded)
                log::warning("library", "the log was not folded into the library file: " +
                                            folded.error().text());
            return false;
        }
    }
    stop();
    return true;
}

void App::join() {
    stop();
    if (runtime_) runtime_->join();
}

bool App::wait_catalogue_current(std::chrono::milliseconds bound, CommitsBy commits) {
    if (!refresher_) return false;
    return commits == CommitsBy::this_program ? refresher_->wait_current(bound)
                                              : refresher_->wait_checked(bound);
}

bool App::wait_idle(std::chrono::milliseconds bound) {
    if (!state_) return true;
    AppState& state = *state_;
    return state.jobs.wait_idle(
        bound, [&state] { return !state.scanning.load() && !state.loudness_running.load(); });
}

Status App::setup(const DataPaths& paths) {
    ZN_TRY_STATUS(open(paths));
    ZN_TRY_STATUS(prepare_first_view());
    return start_background();
}

Status App::prepare_first_view() {
    if (!state_) return {};
    return prepare_album_answer(*state_->lock_db(), kept_albums_);
}

Status App::open(const DataPaths& paths) {
    const fs::path artwork = paths.local_dir / "artwork";

    ZN_TRY_STATUS(create_dirs(paths.data_dir));
    ZN_TRY_STATUS(create_dirs(artwork));
    // Each process plays from copies in a folder of its own: a start removes the copies of
    // processes that ended and leaves those of running ones (the desktop program playing while
    // zunavo-cli runs), then starts with an empty folder of its own.
    const fs::path playback_root = paths.cache_dir / "playback";
    remove_unowned(playback_root);
    ZN_TRY(auto playback_folder, OwnedFolder::claim(playback_root));
    const fs::path playback = playback_folder.path();

    const fs::path db_path = library_file(paths);
    ZN_TRY(auto conn, open_library_db(db_path.string()));
    ZN_TRY_STATUS(migrate_schema(conn));
    // Indexes the catalogue's reads need at 100,000 songs; they are not part of the schema
    // version, so an older program opening the file is not affected by them.
    ZN_TRY_STATUS(ensure_catalogue_indexes(conn));
    // Without the mark nothing is kept across runs: the first view is listed at each start.
    if (auto marked = ensure_catalogue_mark(conn); !marked)
        log::warning("catalogue mark", marked.error().text());
    // Without the record of edits the kept summaries are computed whole after every change.
    if (auto recorded = ensure_catalogue_edits(conn); !recorded)
        log::warning("catalogue edits", recorded.error().text());
    ZN_TRY_STATUS(install_fts_ranking(conn));

    ZN_TRY_STATUS(shell_.grant_folder(artwork, GrantedFiles::every_file));
    ZN_TRY_STATUS(shell_.grant_folder(playback, GrantedFiles::every_file));

    // Songs staged for the clipboard by processes that ended are stale now; a running
    // process's staged songs stay (each stages in a folder of its own, made at its first copy).
    remove_unowned_and_empty_root(paths.local_dir / "clipboard");

    // The background work and the refresher of an earlier set-up use the state replaced here.
    stop();
    refresher_.reset();
    background_started_ = false;
    kept_albums_ = kept_albums_file(paths);
    state_ = std::make_unique<AppState>(db_path, artwork, playback, std::move(conn));
    // This process's folder of playable copies, owned while it runs. The folder of an earlier
    // set-up went with its state.
    *state_->playback_folder.lock() = std::move(playback_folder);
    if (relay_) *state_->radio_relay.lock() = std::exchange(relay_, nullptr);
    report_commits(*state_->lock_db(), state_->commits);
    ctx_ = std::make_unique<CommandContext>(CommandContext{*state_, events_, shell_, *runtime_});

    // The page shows covers and plays songs from the music folders from its first view on.
    ZN_TRY(auto folders, load_library_folders(*state_));
    for (const auto& folder : folders)
        if (is_existing_folder(folder))
            ZN_TRY_STATUS(shell_.grant_folder(folder, GrantedFiles::songs_and_pictures));
    return {};
}

Result<uint16_t> App::start_radio_relay() {
    const auto start = [this] {
        return radio::RadioRelay::start(radio::title_events(events_), {},
                                        radio::flow_events(events_));
    };
    // Once open() has run, the relay lives in the state.
    if (state_) {
        auto slot = state_->radio_relay.lock();
        if (!*slot) {
            ZN_TRY(*slot, start());
        }
        return (*slot)->port();
    }
    if (!relay_) {
        ZN_TRY(relay_, start());
    }
    return relay_->port();
}

Status App::start_background() {
    if (!state_ || background_started_) return {};
    background_started_ = true;
    refresher_ = std::make_unique<CatalogueRefresher>(*state_);
    // Another program's commits (zunavo-cli beside the desktop) are followed as this program's
    // own: the kept data first, then the page and the watcher.
    if (auto followed = state_->commits->follow_other_programs(state_->db_path.string()); !followed)
        log::warning("library",
                     "changes by other programs are not followed: " + followed.error().text());
    refresher_->on_other_programs_commits([this] { follow_other_programs_change(); });
    refresher_->start();
    // The watcher announces a change once the kept data has caught up with it. The refresher
    // outlives every caller: the App's stop joins the watcher and the jobs before it stops it.
    state_->wait_kept_current = [r = refresher_.get()](std::chrono::milliseconds bound) {
        return r->wait_current(bound);
    };

    if (auto tray = shell_.build_tray(); !tray) log::warning("tray", tray.error().text());

    ZN_TRY(auto folders, load_library_folders(*state_));
    if (std::any_of(folders.begin(), folders.end(), is_existing_folder)) {
        start_folder_watcher_in_background(*state_, events_);
        start_library_scan(*state_, events_);
    }
    return {};
}

void App::follow_other_programs_change() {
    // A job of its own: taking the watcher's slot waits for a set-up in progress.
    AppState& state = *state_;
    state.jobs.start("library follow", [&state, &events = events_, &shell = shell_] {
        // The page plays songs and shows covers from a folder added elsewhere too, from the
        // reload the event brings about on.
        if (auto folders = load_library_folders(state)) {
            for (const auto& folder : *folders)
                if (is_existing_folder(folder))
                    if (auto granted = shell.grant_folder(folder, GrantedFiles::songs_and_pictures);
                        !granted)
                        log::warning("library", granted.error().text());
        }
        events.emit_all("library-changed", nullptr);
        if (auto followed = follow_stored_folders(state, events); !followed)
            log::warning("watcher", followed.error().text());
    });
}

bool App::dispatch(const std::string& name, Result<Json> args, Reply reply, bool background) {
    return dispatch_command(registry_, *ctx_, name, std::move(args), std::move(reply), background);
}

}  // namespace zunavo

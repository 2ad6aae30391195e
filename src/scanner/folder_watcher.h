#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "scanner/import.h"
#include "scanner/inotify_watcher.h"

namespace zunavo {

struct AppState;
class EventSink;

// The running watcher as AppState keeps it in its `watcher` slot; dropping it stops watching
// and waits for a batch in progress.
struct FolderWatcher {
    std::unique_ptr<scanner::DebouncedWatcher> watcher;
    // The music-folder list it was started over, as stored.
    std::vector<std::string> folders;
};

// How start_folder_watcher makes its watcher. The program keeps the defaults; tests shorten the
// quiet period and follow the batches.
struct WatchOptions {
    // A changed path is handled once it has seen no event for this long.
    std::chrono::milliseconds quiet{2000};
    // Told of each batch's import, as a scan tells "scan-progress": ("reading", done, total).
    scanner::ProgressFn import_progress;
    // Called on the watcher's thread after each batch has been handled.
    std::function<void(const scanner::WatchBatch&)> after_batch;
};

// (Re)starts the folder watcher over the current music folders: drops the running one, then,
// unless watching is switched off, there is no folder or the program is stopping, watches every
// existing folder. The dropped watcher finishes a batch in progress on a job thread of its own,
// so a restart does not wait for a batch that waits for a scan.
Status start_folder_watcher(AppState& state, EventSink& events, WatchOptions options = {});

// The same on a job thread of the state, so that start-up and the folder commands never wait
// for it: adding a watch to every folder of a large tree takes seconds. A failure is logged
// ("watcher: ..."); when the system's limit on watches is reached, the page is also told
// through "scan-error", and changes are found by rescans. The set-up is a background job of the
// state: waiting for idle covers it, and stopping the program joins it.
void start_folder_watcher_in_background(AppState& state, EventSink& events);

// After another program changed the library: when the music folders or the watch setting now
// stored differ from what the running watcher follows (or nothing is watched though it should
// be), starts it again in the background. Nothing when they agree. The database error when
// they cannot be read.
Status follow_stored_folders(AppState& state, EventSink& events);

// One debounced batch of changed paths: flags songs whose files are gone, imports new and
// changed audio files, prunes and sends "library-changed" when the catalogue changed; after an
// import it starts the loudness run, as a scan does.
// `folders` is the music-folder list as it was when the watcher started. A failure ends the
// batch and is reported on standard error ("watcher: ..."); a stop request ends it at its next
// step (an import at its next chunk).
void handle_watch_events(AppState& state, EventSink& events,
                         const std::vector<std::string>& folders, const scanner::WatchBatch& batch,
                         const scanner::ProgressFn& import_progress = {});

}  // namespace zunavo

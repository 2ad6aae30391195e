#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "scanner/inotify_watcher.h"

namespace zunavo {

struct AppState;
class EventSink;

// The running watcher as AppState keeps it in its `watcher` slot; dropping it stops watching.
struct FolderWatcher {
    std::unique_ptr<scanner::DebouncedWatcher> watcher;
};

// (Re)starts the folder watcher over the current music folders: drops the running one, then,
// unless watching is switched off or there is no folder, watches every existing folder.
Status start_folder_watcher(AppState& state, EventSink& events);

// One debounced batch of changed paths: flags songs whose files are gone, imports new and
// changed audio files, prunes and sends "library-changed" when the catalogue changed.
// `folders` is the music-folder list as it was when the watcher started. Failures end the
// batch silently.
void handle_watch_events(AppState& state, EventSink& events,
                         const std::vector<std::string>& folders, const scanner::WatchBatch& batch);

}  // namespace zunavo

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "scanner/inotify_watcher.h"

namespace zunavo {

struct AppState;
class EventSink;
class Runtime;

// The running watcher as AppState keeps it in its `watcher` slot; dropping it stops watching.
struct FolderWatcher {
    std::unique_ptr<scanner::DebouncedWatcher> watcher;
};

// (Re)starts the folder watcher over the current music folders: drops the running one, then,
// unless watching is switched off or there is no folder, watches every existing folder.
Status start_folder_watcher(AppState& state, EventSink& events);

// The same on the runtime's blocking pool, so that start-up and the folder commands never wait
// for it: adding a watch to every folder of a large tree takes seconds. A failure is logged
// ("watcher: ..."); when the system's limit on watches is reached, the page is also told
// through "scan-error", and changes are found by rescans. The set-up counts as a background job
// of the state (App::wait_idle waits for it).
void start_folder_watcher_in_background(AppState& state, EventSink& events, Runtime& runtime);

// One debounced batch of changed paths: flags songs whose files are gone, imports new and
// changed audio files, prunes and sends "library-changed" when the catalogue changed.
// `folders` is the music-folder list as it was when the watcher started. Failures end the
// batch silently.
void handle_watch_events(AppState& state, EventSink& events,
                         const std::vector<std::string>& folders, const scanner::WatchBatch& batch);

}  // namespace zunavo

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/result.h"

namespace zunavo::scanner {

// The error of a watch the system's limit on watches refused.
inline constexpr const char* kWatchLimitReached =
    "Can't watch every music folder for changes: the system's limit on watched folders was "
    "reached. Changes are found when the library is rescanned.";

// What the watcher hands to its handler: the paths that became due together, or an error.
using WatchBatch = std::variant<std::vector<std::string>, AppError>;

// A recursive, debounced file-system watcher on inotify. A path is reported once `quiet` has
// passed without a new event for it; all paths that become due together form one batch. New
// folders get watches of their own, renamed folders are followed, and a kernel queue overflow
// calls `on_overflow` (events were lost, so only a full rescan can catch up). Batches are
// handled one at a time on a thread of their own; destroying the watcher stops its watches
// without waiting for a batch already being handled.
class DebouncedWatcher {
  public:
    using Handler = std::function<void(const WatchBatch&)>;

    static Result<std::unique_ptr<DebouncedWatcher>> create(std::chrono::milliseconds quiet,
                                                            Handler handler,
                                                            std::function<void()> on_overflow);
    ~DebouncedWatcher();
    DebouncedWatcher(const DebouncedWatcher&) = delete;
    DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

    // Watches the folder and every folder below it, also those created later.
    Status watch_recursive(const std::string& folder);
    // Starts delivering events; call after the initial watches are added.
    void start();

    struct Impl;

  private:
    explicit DebouncedWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zunavo::scanner

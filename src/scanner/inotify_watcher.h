#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// The debouncing of a watcher: paths with events not yet reported, each with the time of its
// last event. A path is due once `quiet` has passed since that event; the paths due at the
// same moment are reported together, in the order of their first event.
class PathDebouncer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PathDebouncer(std::chrono::milliseconds quiet) : quiet_(quiet) {}

    // An event for `path` at `at`: its quiet period starts again.
    void touch(const std::string& path, Clock::time_point at);
    // Removes and answers every path due at `now`.
    std::vector<std::string> take_due(Clock::time_point now);
    // When the next path becomes due; nothing when no path waits.
    std::optional<Clock::time_point> next_due() const;

  private:
    std::chrono::milliseconds quiet_;
    std::vector<std::pair<std::string, Clock::time_point>> pending_;
    std::unordered_map<std::string, size_t> index_;
};

// A recursive, debounced file-system watcher on inotify: a PathDebouncer over the events of
// every watched folder. New folders get watches of their own, renamed folders are followed,
// and a kernel queue overflow calls `on_overflow` (events were lost, so only a full rescan can
// catch up). Batches are handled one at a time on a thread of the watcher's own; destroying the
// watcher stops its watches, drops the batches not yet begun and waits for a handler call in
// progress.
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

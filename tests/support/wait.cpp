/*
 * Blocks on inotify events from the path's folder and tests the path again after each wake-up,
 * until it exists or the deadline passes.
 */
#include "support/wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zunavo::testing {

bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + bound;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    const bool watching = ::inotify_add_watch(fd, path.parent_path().c_str(),
                                              IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0;
    bool found = false;
    // Looked at after the watch exists, so that a creation in between is not missed.
    while (watching && !(found = std::filesystem::exists(path))) {
        // Rounded up: 0.4 ms left polls for 1 ms instead of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buf[4096];
        // Empties the queue, as events left there would make the next poll return at once.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
    ::close(fd);
    return found;
}

}  // namespace zunavo::testing

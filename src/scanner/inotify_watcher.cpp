/*
 * Turns inotify events on folder trees into batches of changed paths, each path held back until it
 * has been quiet for a set time. A reader thread polls the inotify descriptor, keeps the map from
 * watch descriptors to folders current and feeds the debouncer; due paths go through a queue to a
 * second thread, which runs the handler, so a slow handler doesn't hold up reading. Folders are
 * watched before the threads start, and the destructor stops the reader first, then the handler
 * thread.
 */
#include "scanner/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"

namespace zunavo::scanner {

namespace {

using Clock = PathDebouncer::Clock;

// IN_MODIFY restarts a path's quiet time while a file is still being written. IN_ONLYDIR makes
// adding the watch fail if the path has stopped being a folder since it was checked.
constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

std::string join(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The character after the prefix must be a slash, so "/m/ab" is not below "/m/a" while "/m/a/b"
// is.
bool is_below_or_same(const std::string& path, const std::string& base) {
    if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
    return path.size() == base.size() || path[base.size()] == '/' || base.back() == '/';
}

}  // namespace

// A path already waiting keeps its place and only its time moves: with a quiet time of 500 ms,
// touches at 0 and 300 make it due once, at 800.
void PathDebouncer::touch(const std::string& path, Clock::time_point at) {
    const auto [it, added] = index_.try_emplace(path, pending_.size());
    if (added)
        pending_.emplace_back(path, at);
    else
        pending_[it->second].second = at;
}

std::vector<std::string> PathDebouncer::take_due(Clock::time_point now) {
    std::vector<std::string> due;
    const auto is_due = [&](const auto& p) { return now - p.second >= quiet_; };
    // With nothing due, the list and its index stay as they are and need no rebuilding.
    if (std::none_of(pending_.begin(), pending_.end(), is_due)) return due;
    std::vector<std::pair<std::string, Clock::time_point>> keep;
    for (auto& p : pending_) {
        if (is_due(p))
            due.push_back(std::move(p.first));
        else
            keep.push_back(std::move(p));
    }
    pending_ = std::move(keep);
    // Taking paths out shifts the positions of those kept, so the index is built anew; a stale
    // position would make touch() change another path's time.
    index_.clear();
    for (size_t i = 0; i < pending_.size(); ++i) index_.emplace(pending_[i].first, i);
    return due;
}

std::optional<PathDebouncer::Clock::time_point> PathDebouncer::next_due() const {
    std::optional<Clock::time_point> next;
    for (const auto& p : pending_)
        if (!next || p.second < *next) next = p.second;
    if (next) *next += quiet_;
    return next;
}

struct DebouncedWatcher::Impl {
    explicit Impl(std::chrono::milliseconds quiet) : debouncer(quiet) {}

    Handler handler;
    std::function<void()> on_overflow;
    int inotify_fd = -1;
    int stop_fd = -1;

    // Watch descriptors and the folder path each one stands for. Touched by the creator before
    // start() and by the reader thread afterwards.
    std::mutex watch_mutex;
    std::unordered_map<int, std::string> watches;
    std::vector<std::string> roots;

    // Only the reader thread touches the debouncer once started.
    PathDebouncer debouncer;

    // Batches waiting for the handler thread.
    std::mutex queue_mutex;
    // The _any variant is the one whose wait accepts a stop token.
    std::condition_variable_any queue_changed;
    std::deque<WatchBatch> batches;

    // Declared last: stopped and joined (by the destructor) before the members they use go.
    std::jthread handler_thread;
    std::jthread reader;

    // This body runs before the thread members are destroyed, so both threads must have been
    // joined by then, or the reader would poll closed descriptors. A descriptor still at -1 was
    // never opened.
    ~Impl() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Adds watches on the folder and its subfolders; the folder's own failure is an error,
    // unreadable subfolders are skipped, running out of watches is an error.
    Status add_tree(const std::string& folder, bool is_root) {
        std::set<std::pair<dev_t, ino_t>> seen;
        return add_tree(folder, is_root, seen);
    }

    Status add_tree(const std::string& folder, bool is_root,
                    std::set<std::pair<dev_t, ino_t>>& seen) {
        // stat follows symbolic links, so a linked folder is watched too, under the link's path.
        // Entries that turn out not to be folders end here without an error.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (is_root) return AppError::msg(fmt::format("Cannot watch {}: not a folder", folder));
            return {};
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) return {};  // link loop
        // For a folder already watched the kernel returns the same descriptor, so adding a tree
        // again renews its entries instead of doubling them.
        const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), kMask);
        if (wd < 0) {
            const int err = errno;
            if (err == ENOSPC) return AppError::msg(kWatchLimitReached);
            if (is_root || err == ENOMEM)
                return AppError::msg(
                    fmt::format("Cannot watch {}: {}", folder, std::strerror(err)));
            return {};
        }
        {
            std::lock_guard lock(watch_mutex);
            watches[wd] = folder;
        }
        // Listed only after the watch is in place: a subfolder created in between raises an event,
        // whereas listing first would leave a moment in which it is missed.
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return {};
        std::vector<std::string> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Links and entries of unknown type may be folders; the stat in the recursive call
            // decides. They are collected first so that the directory is closed before descending,
            // and a deep tree doesn't hold one open per level.
            if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                subfolders.push_back(join(folder, e->d_name));
        }
        ::closedir(dir);
        for (const auto& sub : subfolders) ZN_TRY_STATUS(add_tree(sub, false, seen));
        return {};
    }

    // A watch follows the folder itself, not its path, so after a move it would go on reporting
    // under the old name.
    void forget_tree(const std::string& folder) {
        std::lock_guard lock(watch_mutex);
        for (auto it = watches.begin(); it != watches.end();) {
            if (is_below_or_same(it->second, folder)) {
                ::inotify_rm_watch(inotify_fd, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void deliver(WatchBatch batch) {
        {
            std::lock_guard lock(queue_mutex);
            batches.push_back(std::move(batch));
        }
        queue_changed.notify_one();
    }

    void handle_event(const inotify_event& ev, Clock::time_point at) {
        // Checked before the descriptor is looked up, since an overflow event belongs to no watch.
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were dropped: watch any folder that appeared meanwhile and rescan.
            std::vector<std::string> copy;
            {
                // Copied because add_tree locks the same mutex, which can't be locked twice by one
                // thread.
                std::lock_guard lock(watch_mutex);
                copy = roots;
            }
            for (const auto& r : copy) (void)add_tree(r, false);
            if (on_overflow) on_overflow();
            return;
        }
        // The kernel has dropped this watch, after a deletion or after forget_tree; in the latter
        // case the entry is already gone and the erase does nothing.
        if (ev.mask & IN_IGNORED) {
            std::lock_guard lock(watch_mutex);
            watches.erase(ev.wd);
            return;
        }
        std::string dir;
        {
            std::lock_guard lock(watch_mutex);
            auto it = watches.find(ev.wd);
            // Events queued before their watch was forgotten still arrive, and are dropped here.
            if (it == watches.end()) return;
            dir = it->second;
        }
        if (ev.len == 0 || ev.name[0] == '\0') return;  // events on the watched folder itself
        const std::string path = join(dir, ev.name);
        if (ev.mask & IN_ISDIR) {
            // Renaming /m/a to /m/b drops the watches under /m/a on the first event and adds them
            // under /m/b on the second.
            if (ev.mask & IN_MOVED_FROM) forget_tree(path);
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) (void)add_tree(path, false);
        }
        debouncer.touch(path, at);
    }

    // Until the next path is due, or without end when none waits.
    int poll_timeout_ms() const {
        const auto next = debouncer.next_due();
        if (!next) return -1;
        // Rounded up, since 0.4 ms cut to 0 would make poll return at once, over and over, until
        // the path is due. Clamped at 0 because a negative timeout means no limit; waking early at
        // the 60 s cap only starts another round.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
    }

    void read_loop() {
        alignas(inotify_event) char buf[64 * 1024];
        while (true) {
            pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            const int n = ::poll(fds, 2, poll_timeout_ms());
            // An interrupted poll leaves both revents at 0, so the round goes on to the due paths.
            if (n < 0 && errno != EINTR) {
                deliver(AppError::io(errno));
                return;
            }
            // Paths still in their quiet time are dropped at a stop.
            if (fds[1].revents) return;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                // Reads until the non-blocking descriptor has no more, which it reports as EAGAIN.
                while (true) {
                    const ssize_t got = ::read(inotify_fd, buf, sizeof buf);
                    if (got <= 0) {
                        if (got < 0 && errno != EAGAIN && errno != EINTR)
                            deliver(AppError::io(errno));
                        break;
                    }
                    // The events of one read share their time, so that the two paths of a
                    // rename become due together.
                    const auto at = Clock::now();
                    for (ssize_t off = 0; off < got;) {
                        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                        handle_event(*ev, at);
                        // Records vary in length: the fixed part of 16 bytes plus len, which
                        // counts the name with its padding, so a len of 16 moves on by 32.
                        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    }
                }
            }
            if (auto due = debouncer.take_due(Clock::now()); !due.empty()) deliver(std::move(due));
        }
    }

    // One batch at a time, until the watcher is destroyed; batches not begun by then are
    // dropped. A failing handler call is reported and the next batch handled.
    void handle_loop(const std::stop_token& stop) {
        while (true) {
            WatchBatch batch;
            {
                std::unique_lock lock(queue_mutex);
                // Also returns when a stop is requested with the queue empty, so the stop is
                // checked before front() is used. The lock ends with this block, leaving the
                // reader free to queue batches during the handler call.
                queue_changed.wait(lock, stop, [&] { return !batches.empty(); });
                if (stop.stop_requested()) return;
                batch = std::move(batches.front());
                batches.pop_front();
            }
            guarded("watcher", [&] { handler(batch); });
        }
    }

    // Runs `body`, reporting an exception that leaves it.
    template <typename F>
    static void guarded(const char* who, F&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            log::error(who, e.what());
        } catch (...) {
            log::error(who, "unknown exception");
        }
    }
};

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(
    std::chrono::milliseconds quiet, Handler handler, std::function<void()> on_overflow) {
    auto impl = std::make_unique<Impl>(quiet);
    impl->handler = std::move(handler);
    impl->on_overflow = std::move(on_overflow);
    // Non-blocking, as the reader's drain loop relies on a read that returns when the queue is
    // empty.
    impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) return AppError::msg(std::string("inotify: ") + std::strerror(errno));
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0) return AppError::msg(std::string("eventfd: ") + std::strerror(errno));
    return std::unique_ptr<DebouncedWatcher>(new DebouncedWatcher(std::move(impl)));
}

Status DebouncedWatcher::watch_recursive(const std::string& folder) {
    ZN_TRY_STATUS(impl_->add_tree(folder, true));
    // Locked only now, since add_tree takes this mutex itself. A folder that failed is not
    // recorded, so an overflow doesn't try it again.
    std::lock_guard lock(impl_->watch_mutex);
    impl_->roots.push_back(folder);
    return {};
}

void DebouncedWatcher::start() {
    // The threads hold a plain pointer, valid because the destructor joins them before impl_ is
    // released.
    Impl* impl = impl_.get();
    impl->handler_thread =
        std::jthread([impl](const std::stop_token& stop) { impl->handle_loop(stop); });
    impl->reader =
        std::jthread([impl] { Impl::guarded("watcher", [impl] { impl->read_loop(); }); });
}

DebouncedWatcher::~DebouncedWatcher() {
    // The reader first, so that no batch arrives after the handler thread has stopped.
    if (impl_->reader.joinable()) {
        // The reader waits in poll, which a stop token wouldn't wake; a non-zero count makes the
        // eventfd readable and ends its loop.
        const uint64_t one = 1;
        (void)!::write(impl_->stop_fd, &one, sizeof one);
        impl_->reader.join();
    }
    // Waits for a handler call in progress; batches not begun are dropped with the queue.
    if (impl_->handler_thread.joinable()) {
        impl_->handler_thread.request_stop();
        impl_->handler_thread.join();
    }
}

}  // namespace zunavo::scanner

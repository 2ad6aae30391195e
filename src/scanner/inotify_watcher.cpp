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
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace zunavo::scanner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

std::string join(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool is_below_or_same(const std::string& path, const std::string& base) {
    if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
    return path.size() == base.size() || path[base.size()] == '/' || base.back() == '/';
}

// Batches waiting for the handler thread. Shared with that thread, which may outlive the
// watcher while it finishes the batch in hand.
struct HandlerQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<WatchBatch> batches;
    bool stopped = false;
};

}  // namespace

struct DebouncedWatcher::Impl {
    std::chrono::milliseconds quiet{2000};
    Handler handler;
    std::function<void()> on_overflow;
    int inotify_fd = -1;
    int stop_fd = -1;
    std::thread reader;
    std::shared_ptr<HandlerQueue> queue = std::make_shared<HandlerQueue>();

    // Watch descriptors and the folder path each one stands for. Touched by the creator before
    // start() and by the reader thread afterwards.
    std::mutex watch_mutex;
    std::unordered_map<int, std::string> watches;
    std::vector<std::string> roots;

    // Paths with events not yet reported, with the time of their last event.
    std::vector<std::pair<std::string, Clock::time_point>> pending;
    std::unordered_map<std::string, size_t> pending_index;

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
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (is_root) return AppError::msg(fmt::format("Cannot watch {}: not a folder", folder));
            return {};
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) return {};  // link loop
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
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return {};
        std::vector<std::string> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                subfolders.push_back(join(folder, e->d_name));
        }
        ::closedir(dir);
        for (const auto& sub : subfolders) ZN_TRY_STATUS(add_tree(sub, false, seen));
        return {};
    }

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

    void touch(const std::string& path) {
        const auto now = Clock::now();
        auto it = pending_index.find(path);
        if (it != pending_index.end()) {
            pending[it->second].second = now;
            return;
        }
        pending_index.emplace(path, pending.size());
        pending.emplace_back(path, now);
    }

    void deliver(WatchBatch batch) {
        {
            std::lock_guard lock(queue->mutex);
            queue->batches.push_back(std::move(batch));
        }
        queue->cv.notify_one();
    }

    // Hands every path that has been quiet long enough to the handler, as one batch.
    void flush_due() {
        const auto now = Clock::now();
        const bool any_due = std::any_of(pending.begin(), pending.end(),
                                         [&](const auto& p) { return now - p.second >= quiet; });
        if (!any_due) return;
        std::vector<std::string> due;
        std::vector<std::pair<std::string, Clock::time_point>> keep;
        for (auto& [path, at] : pending) {
            if (now - at >= quiet)
                due.push_back(std::move(path));
            else
                keep.emplace_back(std::move(path), at);
        }
        pending = std::move(keep);
        pending_index.clear();
        for (size_t i = 0; i < pending.size(); ++i) pending_index.emplace(pending[i].first, i);
        deliver(std::move(due));
    }

    void handle_event(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were dropped: watch any folder that appeared meanwhile and rescan.
            std::vector<std::string> copy;
            {
                std::lock_guard lock(watch_mutex);
                copy = roots;
            }
            for (const auto& r : copy) (void)add_tree(r, false);
            if (on_overflow) on_overflow();
            return;
        }
        if (ev.mask & IN_IGNORED) {
            std::lock_guard lock(watch_mutex);
            watches.erase(ev.wd);
            return;
        }
        std::string dir;
        {
            std::lock_guard lock(watch_mutex);
            auto it = watches.find(ev.wd);
            if (it == watches.end()) return;
            dir = it->second;
        }
        if (ev.len == 0 || ev.name[0] == '\0') return;  // events on the watched folder itself
        const std::string path = join(dir, ev.name);
        if (ev.mask & IN_ISDIR) {
            if (ev.mask & IN_MOVED_FROM) forget_tree(path);
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) (void)add_tree(path, false);
        }
        touch(path);
    }

    void read_loop() {
        alignas(inotify_event) char buf[64 * 1024];
        while (true) {
            const auto wait = pending.empty() ? -1 : 100;
            pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            const int n = ::poll(fds, 2, wait);
            if (n < 0 && errno != EINTR) {
                deliver(AppError::io(errno));
                return;
            }
            if (fds[1].revents) return;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                while (true) {
                    const ssize_t got = ::read(inotify_fd, buf, sizeof buf);
                    if (got <= 0) {
                        if (got < 0 && errno != EAGAIN && errno != EINTR)
                            deliver(AppError::io(errno));
                        break;
                    }
                    for (ssize_t off = 0; off < got;) {
                        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                        handle_event(*ev);
                        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    }
                }
            }
            flush_due();
        }
    }
};

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(
    std::chrono::milliseconds quiet, Handler handler, std::function<void()> on_overflow) {
    auto impl = std::make_unique<Impl>();
    impl->quiet = quiet;
    impl->handler = std::move(handler);
    impl->on_overflow = std::move(on_overflow);
    impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) return AppError::msg(std::string("inotify: ") + std::strerror(errno));
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0) return AppError::msg(std::string("eventfd: ") + std::strerror(errno));
    return std::unique_ptr<DebouncedWatcher>(new DebouncedWatcher(std::move(impl)));
}

Status DebouncedWatcher::watch_recursive(const std::string& folder) {
    ZN_TRY_STATUS(impl_->add_tree(folder, true));
    std::lock_guard lock(impl_->watch_mutex);
    impl_->roots.push_back(folder);
    return {};
}

void DebouncedWatcher::start() {
    // The handler thread owns what it needs, so it can finish a batch after the watcher is gone.
    std::thread([queue = impl_->queue, handler = impl_->handler] {
        while (true) {
            WatchBatch batch;
            {
                std::unique_lock lock(queue->mutex);
                queue->cv.wait(lock, [&] { return queue->stopped || !queue->batches.empty(); });
                if (queue->stopped) return;
                batch = std::move(queue->batches.front());
                queue->batches.pop_front();
            }
            handler(batch);
        }
    }).detach();
    impl_->reader = std::thread([impl = impl_.get()] { impl->read_loop(); });
}

DebouncedWatcher::~DebouncedWatcher() {
    if (impl_->reader.joinable()) {
        const uint64_t one = 1;
        (void)!::write(impl_->stop_fd, &one, sizeof one);
        impl_->reader.join();
    }
    {
        std::lock_guard lock(impl_->queue->mutex);
        impl_->queue->stopped = true;
        impl_->queue->batches.clear();
    }
    impl_->queue->cv.notify_all();
}

}  // namespace zunavo::scanner

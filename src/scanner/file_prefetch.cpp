#include "scanner/file_prefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "scanner/import.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

FilePrefetch::FilePrefetch(const std::vector<ImportItem>& items,
                           const std::atomic<size_t>& readers_at, size_t threads, Fetch fetch)
    : items_(items), readers_at_(readers_at), fetch_(std::move(fetch)) {
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
        threads_.emplace_back([this](const std::stop_token& stop) { run(stop); });
}

FilePrefetch::~FilePrefetch() {
    // Each thread is asked to stop, which wakes its wait, and joined.
    threads_.clear();
}

void FilePrefetch::allow(size_t end) {
    {
        std::lock_guard lock(mutex_);
        end_ = std::max(end_, std::min(end, items_.size()));
    }
    // One thread is woken here; each that takes a file wakes the next while files are left
    // (run), so the owner's thread does not pay for waking them all.
    allowed_.notify_one();
}

void FilePrefetch::fetch_file_parts(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    // The kernel starts the reads and returns without waiting for the data or copying it; the
    // reader then finds the pages cached or in flight. A cached file costs only the look.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<uint64_t>(st.st_size);
        (void)::readahead(fd, 0, SongFile::kHeadBytes);
        const uint64_t tail = SongFile::tail_start(size, SongFile::kHeadBytes);
        if (tail < size)
            (void)::readahead(fd, static_cast<off_t>(tail), static_cast<size_t>(size - tail));
    }
    ::close(fd);
}

void FilePrefetch::run(const std::stop_token& stop) {
    while (true) {
        size_t i = 0;
        {
            std::unique_lock lock(mutex_);
            const auto first = [&] { return std::max(next_, readers_at_.load()); };
            // Once asked to stop, fetches nothing more, even with files allowed.
            if (!allowed_.wait(lock, stop, [&] { return first() < end_; }) || stop.stop_requested())
                return;
            i = first();
            next_ = i + 1;
            if (first() < end_) allowed_.notify_one();
        }
        fetch_(items_[i].path);
    }
}

}  // namespace zunavo::scanner

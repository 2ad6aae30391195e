#include "scanner/read_ahead.h"

#include <algorithm>

#include <tbb/task_arena.h>

#include "scanner/import.h"

namespace zunavo::scanner {

ReadAhead::ReadAhead(const std::vector<ImportItem>& items, const std::vector<std::string>& folders,
                     ArtworkContext& ctx, size_t chunk, size_t window, std::stop_token stop)
    : items_(items),
      folders_(folders),
      ctx_(ctx),
      chunk_(std::max<size_t>(chunk, 1)),
      window_(std::max<size_t>(window, 1)),
      stop_(std::move(stop)),
      // The consumer's own thread is the one more reader.
      max_readers_(std::max(0, tbb::this_task_arena::max_concurrency() - 1)),
      songs_((items.size() + chunk_ - 1) / chunk_),
      done_(songs_.size(), 0) {
    left_ = std::make_unique<std::atomic<size_t>[]>(done_.size());
    for (size_t c = 0; c < done_.size(); ++c)
        left_[c].store(chunk_size(c), std::memory_order_relaxed);
    if (songs_.size() > 1) prefetch_.emplace(items_, next_);
    {
        std::lock_guard lock(mutex_);
        move_window(window_ * chunk_);
        top_up();
    }
    // Room for two more chunks, made while the first files are read, so that the window can
    // move on before the songs of the chunks written are handed back.
    if (songs_.size() > window_)
        for (int room = 0; room < 2; ++room) discard(std::vector<ReadSong>(chunk_));
}

ReadAhead::~ReadAhead() {
    prefetch_.reset();
    closing_.store(true);
    pool_.wait();
}

bool ReadAhead::claim(size_t& i) {
    size_t next = next_.load();
    do {
        if (closing_.load() || next >= limit_.load()) return false;
    } while (!next_.compare_exchange_weak(next, next + 1));
    i = next;
    return true;
}

void ReadAhead::read_one(size_t i) {
    // The room may hold a song of an earlier chunk (discard): it is replaced either way, and
    // its texts are freed here, on a reading thread.
    ReadSong& read = songs_[i / chunk_][i % chunk_];
    if (!stop_.stop_requested() && !closing_.load()) {
        read.song = read_song_file(items_[i].path, music_root(items_[i].path, folders_), ctx_);
        read.keys = song_keys(read.song);
    } else {
        read = ReadSong{};
    }
    const size_t c = i / chunk_;
    // The song reaches the consumer through this count: its last decrement marks the chunk.
    if (left_[c].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        {
            std::lock_guard lock(mutex_);
            done_[c] = 1;
        }
        chunk_done_.notify_all();
    }
}

void ReadAhead::read_on_pool() {
    while (true) {
        size_t i = 0;
        if (!claim(i)) {
            // Decided under the lock that moves the window: either a claim succeeds or this
            // task is no longer counted when the window moves, and another is started.
            std::lock_guard lock(mutex_);
            if (!claim(i)) {
                --readers_;
                return;
            }
        }
        read_one(i);
    }
}

size_t ReadAhead::chunk_size(size_t c) const {
    return std::min(chunk_, items_.size() - c * chunk_);
}

void ReadAhead::move_window(size_t limit) {
    limit = std::min(items_.size(), limit);
    const size_t old = limit_.load();
    if (limit <= old) return;
    // Chunks from the one holding the old limit (unless it had room already) to the new one.
    for (size_t c = (old + chunk_ - 1) / chunk_; c * chunk_ < limit; ++c) {
        if (!spare_.empty()) {
            songs_[c] = std::move(spare_.back());
            spare_.pop_back();
        }
        songs_[c].resize(chunk_size(c));
    }
    limit_.store(limit);
    // The first parts of the files of one more window are fetched meanwhile.
    if (prefetch_) prefetch_->allow(limit + window_ * chunk_);
}

void ReadAhead::top_up() {
    while (readers_ < max_readers_ && !closing_.load() && next_.load() < limit_.load()) {
        ++readers_;
        pool_.run([this] { read_on_pool(); });
    }
}

std::vector<ReadSong> ReadAhead::take(size_t index) {
    std::unique_lock lock(mutex_);
    move_window((index + window_) * chunk_);
    top_up();
    while (!done_[index]) {
        size_t i = 0;
        if (claim(i)) {
            lock.unlock();
            read_one(i);
            lock.lock();
        } else {
            chunk_done_.wait(lock);
        }
    }
    // Every read of the chunk is done (its count reached 0), so none touches it any more.
    return std::move(songs_[index]);
}

void ReadAhead::discard(std::vector<ReadSong>&& songs) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(songs));
}

}  // namespace zunavo::scanner

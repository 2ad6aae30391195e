#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zunavo::scanner {

struct ImportItem;

// Threads that bring what a tag reader reads first of each file (the head and the tail that
// SongFile reads at once) into the page cache ahead of the readers. A cold disk answers many reads
// in flight far sooner than one per core, so this keeps many in flight while the readers parse
// what has arrived. Files are fetched in list order below a bound the owner raises, skipping
// those the readers have already claimed.
class FilePrefetch {
  public:
    // Enough files opened at once (an opening waits for the file's inode) to keep a
    // solid-state disk's queue full.
    static constexpr size_t kThreads = 32;

    // What fetching a file does: by default, its head and the tail of a larger file asked into
    // the page cache (fetch_file_parts).
    using Fetch = std::function<void(const std::string& path)>;

    // `items` must outlive the prefetch; `readers_at` is the index of the next file the readers
    // will claim.
    FilePrefetch(const std::vector<ImportItem>& items, const std::atomic<size_t>& readers_at,
                 size_t threads = kThreads, Fetch fetch = fetch_file_parts);
    // Fetches no more files and waits for the reads under way.
    ~FilePrefetch();
    FilePrefetch(const FilePrefetch&) = delete;
    FilePrefetch& operator=(const FilePrefetch&) = delete;

    // Files below `end` may be fetched.
    void allow(size_t end);

    // Asks the kernel to read the parts of the file SongFile reads at once into the page cache
    // (readahead), without waiting for them: the thread waits only for the opening (the
    // file's inode), and goes on to the next file while the data arrives. Only a regular
    // file's parts are asked for (it is opened without waiting). What fails here fails again
    // for the reader, which reports it.
    static void fetch_file_parts(const std::string& path);

  private:
    void run(const std::stop_token& stop);

    const std::vector<ImportItem>& items_;
    const std::atomic<size_t>& readers_at_;
    const Fetch fetch_;
    std::mutex mutex_;
    std::condition_variable_any allowed_;
    size_t end_ = 0;   // under mutex_
    size_t next_ = 0;  // under mutex_
    std::vector<std::jthread> threads_;
};

}  // namespace zunavo::scanner

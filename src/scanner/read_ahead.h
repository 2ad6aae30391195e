#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "scanner/artwork.h"
#include "scanner/file_prefetch.h"
#include "scanner/song_reader.h"
#include "scanner/upsert.h"

namespace zunavo::scanner {

struct ImportItem;

// A file as read: its song and the keys its rows are written under.
struct ReadSong {
    ScannedSong song;
    SongKeys keys;
};

// Reads a list of files on the data-parallel pool while its one consumer writes what was read
// before. The files are taken in list order, at most `window` chunks past the chunk being
// taken, and handed over whole chunks at a time, in order. A consumer that waits for its chunk
// reads files itself meanwhile, so the reading never depends on a free pool thread. A list of
// more than one chunk has the files' first parts fetched a window further ahead (FilePrefetch).
class ReadAhead {
  public:
    // `items` and `folders` must outlive the reader. Once `stop` is requested the files not
    // begun are left unread (default songs without keys).
    ReadAhead(const std::vector<ImportItem>& items, const std::vector<std::string>& folders,
              ArtworkContext& ctx, size_t chunk, size_t window, std::stop_token stop);
    // Takes no more files and waits for the reads under way.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    size_t chunks() const { return done_.size(); }
    // The songs of chunk `index` (items [index * chunk, (index + 1) * chunk)), once all are
    // read. Chunks are taken in order, each once.
    std::vector<ReadSong> take(size_t index);
    // Hands back the songs of a chunk taken and written: their room is kept for a later chunk,
    // whose reads replace them, so that the consumer's thread neither frees songs nor faults in
    // fresh memory for each chunk.
    void discard(std::vector<ReadSong>&& songs);

  private:
    // Files in chunk c.
    size_t chunk_size(size_t c) const;
    // Claims the next file below the window's end, if any.
    bool claim(size_t& i);
    void read_one(size_t i);
    // A pool task: reads until nothing is left to claim in the window.
    void read_on_pool();
    // Under mutex_: makes room for the songs of every chunk below `limit`, then lets readers
    // claim files up to it.
    void move_window(size_t limit);
    // Under mutex_: starts pool tasks until there are as many as the pool has threads to spare.
    void top_up();

    const std::vector<ImportItem>& items_;
    const std::vector<std::string>& folders_;
    ArtworkContext& ctx_;
    const size_t chunk_;
    const size_t window_;
    const std::stop_token stop_;
    const int max_readers_;

    // Per chunk: its songs, made room for when the window reaches the chunk and handed over
    // whole, so that only the window's songs are held at any time.
    std::vector<std::vector<ReadSong>> songs_;
    // Per chunk: files not yet read.
    std::unique_ptr<std::atomic<size_t>[]> left_;
    std::atomic<size_t> next_{0};
    // Changed only under mutex_, so a pool task that finds nothing to claim under it cannot
    // miss a later move of the window; raised only once the chunks below it have room, which
    // a reader that claims a file below it is then sure to see.
    std::atomic<size_t> limit_{0};
    std::atomic<bool> closing_{false};

    std::mutex mutex_;
    std::condition_variable chunk_done_;
    std::vector<char> done_;  // per chunk, under mutex_
    // Rooms for a chunk's songs, handed back with earlier songs in them (discard); under
    // mutex_.
    std::vector<std::vector<ReadSong>> spare_;
    int readers_ = 0;  // pool tasks running, under mutex_
    tbb::task_group pool_;
    std::optional<FilePrefetch> prefetch_;
};

}  // namespace zunavo::scanner

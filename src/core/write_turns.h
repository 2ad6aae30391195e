#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace zunavo {

// Turns at the library's write lock within this process, between the page's writes on the
// shared connection and the writers that commit in chunks (a scan's or a watcher batch's
// import, the loudness worker's batches). SQLite gives the lock to whichever asks at the
// moment it is free, so a writer committing chunk after chunk would keep it from a page write
// that retries after pauses; here the chunk writer, between two chunks, lets the page writes
// that wait go first.
class WriteTurns {
  public:
    // A page write from the moment it asks for the write lock until its transaction ended.
    class Asking {
      public:
        explicit Asking(WriteTurns& turns);
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

      private:
        WriteTurns& turns_;
    };

    // A writer of this process that commits in chunks, while it lives: a page write that
    // finds the write lock taken waits for its next chunk's end instead of a blind pause.
    class ChunkWriter {
      public:
        explicit ChunkWriter(WriteTurns& turns);
        ~ChunkWriter();
        ChunkWriter(const ChunkWriter&) = delete;
        ChunkWriter& operator=(const ChunkWriter&) = delete;

      private:
        WriteTurns& turns_;
    };

    // Called by a chunk writer between two chunks, outside any transaction of its own and
    // without the shared connection: when page writes are asking, wakes them and waits until as
    // many have ended (or a stop is requested); returns at once when none asks.
    void between_chunks(const std::stop_token& stop);

    // A page write that found the write lock taken pauses here before it asks again: until a
    // chunk writer of this process ends its chunk, or for `pause` when none writes (the lock
    // is another process's: the pause is SQLite's own, as its busy wait would take).
    void pause(std::chrono::milliseconds pause);

    // How many page writes are asking now.
    int asking() const { return asking_.load(); }
    // How many times a chunk writer has let asking page writes go first.
    uint64_t turns_given() const;

  private:
    mutable std::mutex m_;
    std::condition_variable_any cv_;
    std::atomic<int> asking_{0};
    uint64_t asked_ = 0, ended_ = 0, chunk_ends_ = 0, given_ = 0;
    int chunk_writers_ = 0;
};

}  // namespace zunavo

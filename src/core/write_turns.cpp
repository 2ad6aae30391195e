/*
 * Lets page writes go ahead of writers that commit in chunks, by counters under one mutex and a
 * condition variable. An Asking object counts a page write in and out, between_chunks waits for
 * such ends, and pause waits for the end of a chunk.
 */
#include "core/write_turns.h"

#include <sqlite3.h>

namespace zunavo {

WriteTurns::Asking::Asking(WriteTurns& turns) : turns_(turns) {
    const std::lock_guard lock(turns_.m_);
    ++turns_.asked_;
    ++turns_.asking_;
}

WriteTurns::Asking::~Asking() {
    {
        const std::lock_guard lock(turns_.m_);
        ++turns_.ended_;
        --turns_.asking_;
    }
    turns_.cv_.notify_all();
}

WriteTurns::ChunkWriter::ChunkWriter(WriteTurns& turns) : turns_(turns) {
    const std::lock_guard lock(turns_.m_);
    ++turns_.chunk_writers_;
}

WriteTurns::ChunkWriter::~ChunkWriter() {
    {
        const std::lock_guard lock(turns_.m_);
        --turns_.chunk_writers_;
        ++turns_.chunk_ends_;
    }
    turns_.cv_.notify_all();
}

void WriteTurns::between_chunks(const std::stop_token& stop) {
    // The usual case, nobody asking, costs one atomic read.
    if (asking_.load() == 0) return;
    std::unique_lock lock(m_);
    // The target is fixed here, so later askers do not lengthen the wait: with asked_ 5 and ended_
    // 3, two more ends suffice, whichever writes they belong to.
    const uint64_t asked = asked_;
    if (ended_ >= asked) return;
    ++chunk_ends_;
    ++given_;
    cv_.notify_all();
    // Each page write ends within its bounded wait for the lock and its short write.
    cv_.wait(lock, stop, [&] { return ended_ >= asked; });
}

uint64_t WriteTurns::turns_given() const {
    const std::lock_guard lock(m_);
    return given_;
}

void WriteTurns::pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_);
    if (chunk_writers_ == 0) {
        // Sleeping with the mutex held would block each Asking and ChunkWriter meanwhile.
        lock.unlock();
        sqlite3_sleep(static_cast<int>(pause.count()));
        return;
    }
    const uint64_t seen = chunk_ends_;
    cv_.wait_for(lock, pause, [&] { return chunk_ends_ != seen; });
}

}  // namespace zunavo

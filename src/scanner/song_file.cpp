/*
 * Answers each read of a song file from one of two held blocks, its start or its end, or else from
 * the file itself. Opening fills the first block and fixes where the second begins; the first read
 * that starts in the second fills it. Both blocks come from per-thread spares and go back there on
 * destruction.
 */
#include "scanner/song_file.h"

#include <algorithm>
#include <cstring>

#include "formats/zero_runs.h"

namespace zunavo::scanner {

namespace {

// A reading thread's buffers from the song file it read last, kept for the next one: a fresh
// block of this size for every file costs the allocator a sweep of its small free blocks.
thread_local std::unique_ptr<uint8_t[]> spare_head;
thread_local std::unique_ptr<uint8_t[]> spare_tail;

std::unique_ptr<uint8_t[]> take_buffer(std::unique_ptr<uint8_t[]>& spare, size_t size) {
    // The move empties the spare, so two files open on one thread never share a block.
    if (spare) return std::move(spare);
    return std::make_unique_for_overwrite<uint8_t[]>(size);
}

void give_back(std::unique_ptr<uint8_t[]>& spare, std::unique_ptr<uint8_t[]>& buffer) {
    if (buffer && !spare) spare = std::move(buffer);
}

}  // namespace

SongFile::~SongFile() {
    give_back(spare_head, head_);
    give_back(spare_tail, tail_);
}

Result<SongFile> SongFile::open(const std::string& path) {
    ZN_TRY(auto file, ReadOnlyFile::open(path));
    SongFile song(std::move(file));
    const auto head = static_cast<size_t>(std::min<uint64_t>(song.size(), kHeadBytes));
    song.head_ = take_buffer(spare_head, kHeadBytes);
    song.head_size_ = song.read_file(0, song.head_.get(), head);
    song.tail_start_ = tail_start(song.size(), song.head_size_);
    return song;
}

uint64_t SongFile::tail_start(uint64_t size, uint64_t head) {
    // Never below the head, so the blocks do not overlap: 70,000 bytes with 65,536 held give
    // max(53,616, 65,536), a tail of 4,464 bytes.
    return std::max<uint64_t>(size - std::min<uint64_t>(size, kTailBytes), head);
}

size_t SongFile::read_file(uint64_t pos, uint8_t* out, size_t n) const {
    return pread_full(file_.fd(), pos, out, n);
}

size_t SongFile::read(uint64_t pos, uint8_t* out, size_t n) {
    if (n == 0 || pos >= size()) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size() - pos));
    if (pos + n <= head_size_) {
        std::memcpy(out, head_.get() + pos, n);
        return n;
    }
    if (pos >= tail_start_) {
        if (!tail_read_) {
            // Set before reading, so a failed tail read is not repeated.
            tail_read_ = true;
            const auto tail = static_cast<size_t>(size() - tail_start_);
            tail_ = take_buffer(spare_tail, kTailBytes);
            tail_size_ = read_file(tail_start_, tail_.get(), tail);
        }
        const uint64_t at = pos - tail_start_;
        if (at >= tail_size_) return 0;
        const size_t held = std::min<size_t>(n, tail_size_ - at);
        std::memcpy(out, tail_.get() + at, held);
        return held;
    }
    // A range that starts before the tail and runs past the head is read whole, not pieced
    // together from the blocks.
    return read_file(pos, out, n);
}

uint64_t SongFile::sound_end() {
    if (!sound_end_) sound_end_ = formats::sound_end(file_.fd(), size());
    return *sound_end_;
}

}  // namespace zunavo::scanner

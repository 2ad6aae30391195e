#include "scanner/song_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zunavo::scanner {

Result<SongFile> SongFile::open(const std::string& path) {
    ZN_TRY(auto file, ReadOnlyFile::open(path));
    SongFile song(std::move(file));
    const auto head = static_cast<size_t>(std::min<uint64_t>(song.size(), kHeadBytes));
    song.head_ = std::make_unique_for_overwrite<uint8_t[]>(head);
    song.head_size_ = song.read_file(0, song.head_.get(), head);
    song.tail_start_ = std::max<uint64_t>(song.size() - std::min<uint64_t>(song.size(), kTailBytes),
                                          song.head_size_);
    return song;
}

size_t SongFile::read_file(uint64_t pos, uint8_t* out, size_t n) const {
    size_t used = 0;
    while (used < n) {
        const ssize_t got =
            ::pread(file_.fd(), out + used, n - used, static_cast<off_t>(pos + used));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    return used;
}

size_t SongFile::read(uint64_t pos, uint8_t* out, size_t n) {
    if (pos >= size()) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size() - pos));
    if (pos + n <= head_size_) {
        std::memcpy(out, head_.get() + pos, n);
        return n;
    }
    if (pos >= tail_start_) {
        if (!tail_read_) {
            tail_read_ = true;
            const auto tail = static_cast<size_t>(size() - tail_start_);
            tail_ = std::make_unique_for_overwrite<uint8_t[]>(tail);
            tail_size_ = read_file(tail_start_, tail_.get(), tail);
        }
        const uint64_t at = pos - tail_start_;
        if (at >= tail_size_) return 0;
        const size_t held = std::min<size_t>(n, tail_size_ - at);
        std::memcpy(out, tail_.get() + at, held);
        return held;
    }
    return read_file(pos, out, n);
}

TagLib::ByteVector SongFileStream::readBlock(unsigned long length) {
    const long end = this->length();
    const unsigned long left = position_ < end ? static_cast<unsigned long>(end - position_) : 0;
    TagLib::ByteVector block(static_cast<unsigned int>(std::min(length, left)));
    const size_t used = file_.read(static_cast<uint64_t>(position_),
                                   reinterpret_cast<uint8_t*>(block.data()), block.size());
    block.resize(static_cast<unsigned int>(used));
    position_ += static_cast<long>(used);
    return block;
}

}  // namespace zunavo::scanner

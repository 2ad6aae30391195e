/*
 * Gives TagLib a stream whose reads can show bytes that differ from those on disk, and whose
 * writes go to a replacement copy. Each changing method calls `ready` first, which starts the copy
 * on the first change and refuses further work once an error is kept. The changing calls return
 * nothing to TagLib, so the first failure stays in `error_`.
 */
#include "tags/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zunavo {

namespace {

// The unit in which the data after a changed tag is moved along the copy.
constexpr long kMoveChunk = 1L << 20;

}  // namespace

// With 100 bytes in the file and the position at 90, a request for 4096 is cut to 10; a position
// past the end gives an empty block. A short read shrinks the block, and the position advances by
// the bytes really read.
TagLib::ByteVector FdTagStream::readBlock(unsigned long length) {
    // Never more than is left: TagLib asks for whole tag sizes read from the file's own bytes.
    const long end = this->length();
    const unsigned long left = position_ < end ? static_cast<unsigned long>(end - position_) : 0;
    const auto pos = static_cast<uint64_t>(position_);
    const size_t shown = view_.visible(pos, static_cast<size_t>(std::min(length, left)));
    if (shown == 0) return {};
    TagLib::ByteVector block(static_cast<unsigned int>(shown));
    auto* data = reinterpret_cast<uint8_t*>(block.data());
    const size_t used = read_at(pos, data, block.size());
    // Moved ranges are filled in before the patches, so a patch inside a moved range stays
    // visible.
    show_moved(pos, data, used);
    view_.patch(pos, data, used);
    block.resize(static_cast<unsigned int>(used));
    position_ += static_cast<long>(used);
    return block;
}

// Only the overlap of the block with each moved range is replaced. For a range 100 to 200 taken
// from 500, a read of 100 bytes at 150 gets its first 50 bytes from 550. A range without a source,
// or one whose source ends early, shows zeros.
void FdTagStream::show_moved(uint64_t pos, uint8_t* data, size_t n) {
    for (const TagView::Moved& m : view_.moved) {
        const uint64_t lo = std::max(pos, m.begin);
        const uint64_t hi = std::min(pos + n, m.end);
        if (lo >= hi) continue;
        uint8_t* out = data + (lo - pos);
        const auto len = static_cast<size_t>(hi - lo);
        const size_t got = m.from ? read_at(*m.from + (lo - m.begin), out, len) : 0;
        std::fill(out + got, out + len, uint8_t{0});
    }
}

// The position is kept from going below zero but may lie past the end.
void FdTagStream::seek(long offset, Position p) {
    long base = 0;
    if (p == Current) base = position_;
    if (p == End) base = length();
    position_ = std::max(0L, base + offset);
}

// Asked of the file each time, because writing changes the size; a failure counts as an empty
// file.
long FdTagStream::length() {
    struct stat st {};
    if (::fstat(fd(), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

bool ReplacingTagStream::ready() {
    if (error_) return false;
    if (copy_) return true;
    auto copy = platform::FileReplacement::begin(target_, file_.fd());
    if (!copy) {
        error_ = std::move(copy).error();
        return false;
    }
    copy_.emplace(std::move(copy).value());
    // The patched and moved bytes stand where the song had them; the copy is about to change.
    TagView shown = view();
    shown.patches.clear();
    shown.moved.clear();
    set_view(std::move(shown));
    return true;
}

// Later errors do not replace the first. The constant false lets callers write `return
// fail(errno)`.
bool ReplacingTagStream::fail(int errnum) {
    if (!error_) error_ = platform::write_error(errnum, platform::folder_of(target_));
    return false;
}

// `at` is absolute and `position_` is left to the caller. The loop continues after partial writes.
bool ReplacingTagStream::put(const char* data, size_t size, long at) {
    platform::replacement_step(platform::ReplacementStep::Writing);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(copy_->fd(), data + done, size - done,
                                   static_cast<off_t>(at) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves the bytes from `from` to the end by `by` bytes, towards the end (by > 0; the file grows)
// or towards the start (by < 0; the file is cut by as much).
bool ReplacingTagStream::shift_tail(long from, long by) {
    // Taken once, before any byte moves: when the tail grows, the first chunk written already
    // makes the file longer.
    const long end = length();
    // At least one byte, even when there is no tail to move.
    std::vector<char> buf(static_cast<size_t>(std::min(kMoveChunk, std::max(end - from, 1L))));
    const auto move = [&](long at, long n) {
        for (long got = 0; got < n;) {
            const ssize_t r = ::pread(copy_->fd(), buf.data() + got, static_cast<size_t>(n - got),
                                      static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(errno);
            // The range lies within the measured length, so an early end is an error and not a
            // shorter move.
            if (r == 0) return fail(EIO);
            got += r;
        }
        return put(buf.data(), static_cast<size_t>(n), at + by);
    };
    if (by > 0) {
        // From the end backwards, so that nothing is overwritten before it has moved.
        for (long hi = end; hi > from;) {
            const long n = std::min(kMoveChunk, hi - from);
            if (!move(hi - n, n)) return false;
            hi -= n;
        }
    } else if (by < 0) {
        // Moving towards the start runs forwards for the same reason, and the file is cut only
        // after the last chunk has moved.
        for (long lo = from; lo < end;) {
            const long n = std::min(kMoveChunk, end - lo);
            if (!move(lo, n)) return false;
            lo += n;
        }
        if (::ftruncate(copy_->fd(), static_cast<off_t>(std::max(end + by, 0L))) != 0)
            return fail(errno);
    }
    return true;
}

void ReplacingTagStream::writeBlock(const TagLib::ByteVector& data) {
    if (!ready()) return;
    if (put(data.data(), data.size(), position_)) position_ += static_cast<long>(data.size());
}

// The tail moves before the data is written, or the data could overwrite it. With 1000 bytes, 80
// new bytes at 100 replacing 50 move the tail at 150 by 30, giving 1030 bytes and position 180. A
// start past the end appends.
void ReplacingTagStream::insert(const TagLib::ByteVector& data, unsigned long start,
                                unsigned long replace) {
    if (!ready()) return;
    const long end = length();
    const long at = std::min(static_cast<long>(start), end);
    const long replaced = std::min(static_cast<long>(replace), end - at);
    if (!shift_tail(at + replaced, static_cast<long>(data.size()) - replaced)) return;
    if (put(data.data(), data.size(), at)) position_ = at + static_cast<long>(data.size());
}

// Removing 50 bytes at 100 moves the tail at 150 back by 50. The position stays as it was.
void ReplacingTagStream::removeBlock(unsigned long start, unsigned long length) {
    if (!ready()) return;
    const long end = this->length();
    const long at = std::min(static_cast<long>(start), end);
    const long removed = std::min(static_cast<long>(length), end - at);
    shift_tail(at + removed, -removed);
}

// A length beyond the end extends the copy with zeros.
void ReplacingTagStream::truncate(long length) {
    if (!ready()) return;
    platform::replacement_step(platform::ReplacementStep::Writing);
    if (::ftruncate(copy_->fd(), static_cast<off_t>(std::max(length, 0L))) != 0) fail(errno);
}

}  // namespace zunavo

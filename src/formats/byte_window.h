#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "formats/limits.h"

// How every walker of a container reads a file: through a source that may be a file, the part of
// it a reader is shown, or bytes made in a test; and through one window that steps over junk,
// zeros and holes the same way whatever the container.
namespace zunavo::formats {

// Where a walk reads.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to `n` bytes at `pos` into `out`; the number copied, fewer at the end or on a
    // read error.
    virtual size_t read(uint64_t pos, uint8_t* out, size_t n) = 0;
    // Where data (not a hole) next starts at or after `pos`: `pos` itself when that cannot be
    // told, size() when only holes follow.
    virtual uint64_t next_data(uint64_t pos) { return pos; }
};

// A file read through its descriptor: holes found with SEEK_DATA, and space reserved but never
// written (unwritten extents) with FIEMAP, both stepped over without a read. The descriptor is the
// caller's.
class FdSource final : public ByteSource {
  public:
    FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override;
    uint64_t next_data(uint64_t pos) override;

  private:
    int fd_;
    uint64_t size_;
};

// Reads up to `n` bytes at `pos` into `out`; the number read.
using ReadAt = std::function<size_t(uint64_t pos, uint8_t* out, size_t n)>;

// A source of `size` bytes read through a function (a view of a file, a stream's reader).
class ReadAtSource final : public ByteSource {
  public:
    ReadAtSource(uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override { return read_(pos, out, n); }

  private:
    uint64_t size_;
    ReadAt read_;
};

// Where data next starts at or after `pos` in the open file `fd`, by SEEK_DATA, past space reserved
// and never written, which reads as zeros though SEEK_DATA counts it as data: `pos` when the file
// system cannot tell, `size` when only holes and such space follow.
uint64_t next_data_in(int fd, uint64_t pos, uint64_t size);

// Reads a source through one fixed buffer. Asking for bytes outside the buffer refills it from a
// little before them (limits::kWindowBack), so that a walk that peeks ahead and then steps back a
// few KB (a frame and its successors) does not read the same part twice.
class ByteWindow {
  public:
    // `bytes` (at least 64 KB, at most the source's size) is read at a time.
    explicit ByteWindow(ByteSource& source, size_t bytes = limits::kWindowBytes);

    uint64_t size() const { return source_.size(); }

    // The `n` bytes at `pos` (n at most the window less limits::kWindowBack), or null when the
    // source has fewer.
    const uint8_t* at(uint64_t pos, size_t n);

    // The same, except that when the window does not hold them only `ahead` bytes from `pos` (at
    // least n, fewer at the source's end) are read: for a walk that steps over long stretches it
    // does not look at, such as the bodies of large pages.
    const uint8_t* peek(uint64_t pos, size_t n, size_t ahead);

    // The first offset from `pos` on whose byte `wanted` accepts, or size(): the bytes between
    // are looked at a block at a time, and after a block of zeros the holes that follow are
    // stepped over without a read. Each byte is read once.
    template <typename Wanted>
    uint64_t next_wanted(uint64_t pos, Wanted wanted) {
        while (pos < size()) {
            // What the window holds from `pos` on; a new window only when little is left of it.
            size_t n = pos >= start_ && pos < start_ + len_ ? start_ + len_ - pos : 0;
            if (n == 0 || (n < limits::kWindowBack && start_ + len_ < size()))
                n = static_cast<size_t>(std::min<uint64_t>(step_, size() - pos));
            const uint8_t* p = at(pos, n);
            if (!p) return size();
            // Zeros are told first, at the speed of memory: a walk never wants a zero byte.
            const bool zeros = !wanted(uint8_t{0}) && all_zeros(p, n);
            if (!zeros)
                if (const uint8_t* hit = std::find_if(p, p + n, wanted); hit != p + n)
                    return pos + static_cast<uint64_t>(hit - p);
            pos += n;
            if (zeros) pos = std::max(pos, std::min(source_.next_data(pos), size()));
        }
        return size();
    }

  private:
    static bool all_zeros(const uint8_t* p, size_t n);

    ByteSource& source_;
    size_t capacity_;
    std::unique_ptr<uint8_t[]> buf_;  // capacity_ bytes, of which len_ hold the source's
    size_t step_;
    uint64_t start_ = 0;
    size_t len_ = 0;
};

}  // namespace zunavo::formats

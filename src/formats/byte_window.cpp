#include "formats/byte_window.h"

#include <cerrno>

#include <unistd.h>

namespace zunavo::formats {

namespace {
constexpr size_t kLeastWindow = 64 * 1024;
}  // namespace

size_t FdSource::read(uint64_t pos, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

uint64_t FdSource::next_data(uint64_t pos) {
    return next_data_in(fd_, pos, size_);
}

uint64_t next_data_in(int fd, uint64_t pos, uint64_t size) {
    const off_t at = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (at < 0) return errno == ENXIO ? size : pos;
    return std::max(static_cast<uint64_t>(at), pos);
}

// A source smaller than the window is held whole, in a buffer of its size.
ByteWindow::ByteWindow(ByteSource& source, size_t bytes)
    : source_(source),
      capacity_(static_cast<size_t>(
          std::min<uint64_t>(std::max(bytes, kLeastWindow), std::max<uint64_t>(source.size(), 1)))),
      buf_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)),
      step_(capacity_ > limits::kWindowBack ? capacity_ - limits::kWindowBack : capacity_) {}

const uint8_t* ByteWindow::at(uint64_t pos, size_t n) {
    if (pos > size() || n > size() - pos) return nullptr;
    if (pos < start_ || pos + n > start_ + len_) {
        start_ = pos > limits::kWindowBack ? pos - limits::kWindowBack : 0;
        len_ = source_.read(start_, buf_.get(), capacity_);
        if (pos + n > start_ + len_) return nullptr;  // shorter than it was (a read error)
    }
    return buf_.get() + (pos - start_);
}

}  // namespace zunavo::formats

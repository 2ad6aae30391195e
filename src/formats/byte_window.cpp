#include "formats/byte_window.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zunavo::formats {

namespace {
constexpr size_t kLeastWindow = 64 * 1024;

// Where the run of unwritten extents (space reserved with fallocate and never written) that holds
// `pos` ends; nothing when `pos` lies in written data or the file system does not tell. The file's
// pending writes are flushed first (the first call only): written data an unflushed extent holds
// is not skipped.
std::optional<uint64_t> unwritten_run_end(int fd, uint64_t pos, uint64_t size, bool& synced) {
    constexpr unsigned kExtents = 64;
    // A fiemap header followed by room for its extents.
    struct alignas(fiemap) Map {
        uint8_t bytes[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)];
    };
    std::optional<uint64_t> end;
    for (int rounds = 0; rounds < 256 && pos < size; ++rounds) {
        Map buffer{};
        auto* map = reinterpret_cast<fiemap*>(buffer.bytes);
        map->fm_start = pos;
        map->fm_length = size - pos;
        map->fm_flags = synced ? 0 : FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return end;
        synced = true;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            if (e.fe_logical > pos || (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) == 0) return end;
            pos = std::max<uint64_t>(pos, e.fe_logical + e.fe_length);
            end = pos;
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) return end;
        }
        if (map->fm_mapped_extents < kExtents) return end;
    }
    return end;
}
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
    bool synced = false;
    while (pos < size) {
        const off_t at = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
        if (at < 0) return errno == ENXIO ? size : pos;
        pos = std::max(static_cast<uint64_t>(at), pos);
        const auto unwritten = unwritten_run_end(fd, pos, size, synced);
        if (!unwritten || *unwritten <= pos) return pos;
        pos = *unwritten;
    }
    return size;
}

bool ByteWindow::all_zeros(const uint8_t* p, size_t n) {
    static constexpr std::array<uint8_t, 4096> kZeros{};
    for (size_t done = 0; done < n; done += kZeros.size())
        if (std::memcmp(p + done, kZeros.data(), std::min(kZeros.size(), n - done)) != 0)
            return false;
    return true;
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

const uint8_t* ByteWindow::peek(uint64_t pos, size_t n, size_t ahead) {
    if (pos > size() || n > size() - pos) return nullptr;
    if (pos >= start_ && pos + n <= start_ + len_) return buf_.get() + (pos - start_);
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(std::min(std::max(ahead, n), capacity_), size() - pos));
    start_ = pos;
    len_ = source_.read(pos, buf_.get(), want);
    if (pos + n > start_ + len_) return nullptr;
    return buf_.get();
}

}  // namespace zunavo::formats

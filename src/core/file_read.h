#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace zunavo {

// Reads up to `n` bytes at `pos` of a descriptor, again after a signal or a short read; the
// number read, fewer at the file's end or when a read fails.
size_t pread_full(int fd, uint64_t pos, void* out, size_t n);

// A file opened to read its content (a song, a lyrics file, a cover). Opened without waiting, so
// that a FIFO cannot block the open, and refused unless the opened descriptor is a regular file,
// so that a FIFO, a device (a link to /dev/zero) or a socket can neither block a read nor feed
// one for ever; then switched back to ordinary blocking reads. Every reader of content opens its
// files through here, and libraries that read files are handed this descriptor, never the path.
class ReadOnlyFile {
  public:
    // Fails with the system's error (a folder: "Is a directory (os error 21)"), or with "Not a
    // regular file" for a FIFO, a device or a socket.
    static Result<ReadOnlyFile> open(const std::string& path);

    ReadOnlyFile(ReadOnlyFile&& o) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& o) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The size when it was opened.
    uint64_t size() const { return size_; }
    // The modification time when it was opened, in whole seconds since 1970.
    int64_t mtime() const { return mtime_; }

    // The whole content from the start; a file larger than `max_bytes` (also one that grows past
    // it while being read) fails with "File too large".
    Result<std::string> read_all(size_t max_bytes);

  private:
    ReadOnlyFile(int fd, std::string path, uint64_t size)
        : fd_(fd), path_(std::move(path)), size_(size) {}

    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    int64_t mtime_ = 0;
};

}  // namespace zunavo

/*
 * Opens regular files for reading and reads them by explicit offset. ReadOnlyFile::open checks the
 * descriptor it has just opened and records size and time; the object then owns that descriptor
 * until it is destroyed or moved from. read_all uses the recorded size as its first guess and
 * keeps reading until the end of the file.
 */
#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zunavo {

size_t pread_full(int fd, uint64_t pos, void* out, size_t n) {
    auto* bytes = static_cast<char*>(out);
    size_t used = 0;
    while (used < n) {
        const ssize_t got = ::pread(fd, bytes + used, n - used, static_cast<off_t>(pos + used));
        if (got < 0 && errno == EINTR) continue;
        // End of file and a real error both stop here, so the caller sees only a short count.
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    return used;
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return AppError::io(errno);
    ReadOnlyFile file(fd, path, 0);  // closes the descriptor on every early return
    struct stat st {};
    // Asks the descriptor, not the path, so the checks hold for the file actually opened even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return AppError::io(errno);
    // Opening a folder read-only succeeds, so the error has to be raised here.
    if (S_ISDIR(st.st_mode)) return AppError::io(EISDIR);
    if (!S_ISREG(st.st_mode)) return AppError::msg("Not a regular file");
    // Of the status flags F_SETFL sets, this open set O_NONBLOCK alone: setting none clears it
    // without a call to read them first.
    if (::fcntl(fd, F_SETFL, 0) != 0) return AppError::io(errno);
    file.size_ = static_cast<uint64_t>(st.st_size);
    file.mtime_ = static_cast<int64_t>(st.st_mtim.tv_sec);
    return file;
}

// The source is left with -1, which keeps its destructor from closing the descriptor now owned
// here.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), size_(o.size_), mtime_(o.mtime_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
        size_ = o.size_;
        mtime_ = o.mtime_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> ReadOnlyFile::read_all(size_t max_bytes) {
    if (size_ > max_bytes) return AppError::msg("File too large");
    std::string bytes;
    // Sized from the open so that a file arrives in one read; one byte more shows growth.
    bytes.resize(static_cast<size_t>(size_) + 1);
    size_t used = 0;
    for (;;) {
        // A 10-byte file gets an 11-byte buffer: one read brings 10, the next brings 0 and ends
        // the loop. If the file has grown and fills all 11, the buffer doubles to 22, capped at
        // max_bytes + 1.
        if (used == bytes.size()) {
            if (bytes.size() > max_bytes) return AppError::msg("File too large");
            bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
        }
        const ssize_t n =
            ::pread(fd_, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > max_bytes) return AppError::msg("File too large");
    // Cuts off the spare byte, and more if the file shrank after it was opened.
    bytes.resize(used);
    return bytes;
}

}  // namespace zunavo

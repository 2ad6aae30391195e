/*
 * Both writers go through through_temp, which opens the temporary file, lets a callback fill it,
 * and then has finish flush, close and rename it. A failure on the way comes back as a Status and
 * the target keeps its old content. The size, content and free-space queries change nothing on
 * disk, so a caller can use them to decide what needs writing. Since finish flushes a file's data
 * but not its folder's entries, sync_folder belongs after the last rename of a batch.
 */
#include "export/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/file_read.h"
#include "core/job_threads.h"
#include "platform/unique_fd.h"

namespace zunavo {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

Status write_all(int fd, const char* data, size_t size) {
    // One write may take fewer bytes than asked: if 40000 of 65536 go out, the next round sends
    // the remaining 25536.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

// Copies the rest of `in` to `out`, in the kernel where it can. Chunks are small enough that
// a stop request is seen well within a second, even on a slow drive.
Status copy_data(int in, int out, const std::stop_token& stop) {
    constexpr size_t kChunk = 8 << 20;
    while (true) {
        if (stop.stop_requested()) return stopped_error();
        // Null offsets make the kernel use and advance both descriptors' own positions, so the
        // buffer loop below can carry on from wherever this one stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        // These errors mean the call cannot serve this pair of files; others, such as a full disk,
        // end the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return AppError::io(errno);
        break;  // not across these file systems: copy through a buffer
    }
    char buf[1 << 16];
    while (true) {
        if (stop.stop_requested()) return stopped_error();
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (n == 0) return {};
        ZN_TRY_STATUS(write_all(out, buf, static_cast<size_t>(n)));
    }
}

// Opened without waiting and refused unless regular: a FIFO of the temporary name would
// otherwise block the open until some reader came.
Result<UniqueFd> open_temp(const fs::path& temp) {
    UniqueFd fd(::open(temp.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) return AppError::io(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return AppError::io(errno);
    if (!S_ISREG(st.st_mode)) return AppError::msg("Not a regular file");
    // Non-blocking mode was wanted for the open alone; it is cleared, with the other flags kept,
    // before data is written.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return AppError::io(errno);
    return fd;
}

// Flushes the temporary file, closes it and gives it the target's name.
Status finish(UniqueFd fd, const fs::path& temp, const fs::path& target) {
    // The flush must precede the rename, or a crash could leave the target's name on incomplete
    // data.
    if (::fdatasync(fd.get()) != 0) return AppError::io(errno);
    // Closing by hand lets a late write error be reported; release gives up ownership, so the
    // descriptor is not closed twice.
    if (::close(fd.release()) != 0) return AppError::io(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return AppError::io(errno);
    return {};
}

template <typename Fill>
Status through_temp(const fs::path& temp, const fs::path& target, Fill fill) {
    // The lambda catches the early returns of the macros, so that one unlink below serves them
    // all.
    Status st = [&]() -> Status {
        ZN_TRY(UniqueFd fd, open_temp(temp));
        ZN_TRY_STATUS(fill(fd.get()));
        return finish(std::move(fd), temp, target);
    }();
    if (!st) ::unlink(temp.c_str());
    return st;
}

}  // namespace

Status copy_file_atomically(const fs::path& source, const fs::path& temp, const fs::path& target,
                            std::stop_token stop) {
    // The source is opened first, so one that cannot be opened leaves the temporary name
    // untouched.
    ZN_TRY(ReadOnlyFile in, ReadOnlyFile::open(source.string()));
    return through_temp(temp, target, [&](int out) { return copy_data(in.fd(), out, stop); });
}

Status write_file_atomically(const std::string& bytes, const fs::path& temp,
                             const fs::path& target) {
    return through_temp(temp, target,
                        [&](int out) { return write_all(out, bytes.data(), bytes.size()); });
}

bool file_holds(const fs::path& path, const std::string& bytes) {
    struct stat st {};
    // Comparing sizes first spares reading a file that cannot match.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != bytes.size())
        return false;
    auto file = ReadOnlyFile::open(path.string());
    if (!file) return false;
    auto content = file->read_all(bytes.size());
    return content && *content == bytes;
}

Status sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return AppError::io(errno);
    if (::fsync(fd.get()) != 0) return AppError::io(errno);
    return {};
}

std::optional<uint64_t> free_bytes(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // Blocks are counted in units of f_frsize: 1000 available blocks of 4096 bytes give 4096000.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<uint64_t> file_size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool same_file_size(const fs::path& source, const fs::path& target) {
    struct stat t {};
    // The target is checked first, so a missing one answers false without looking at the source.
    // Contents are not compared.
    if (::lstat(target.c_str(), &t) != 0 || !S_ISREG(t.st_mode)) return false;
    auto s = file_size_of(source);
    return s && *s == static_cast<uint64_t>(t.st_size);
}

}  // namespace zunavo

/*
 * Fills a new file beside the target and renames it over the target, which stays as it was until
 * that step. Errors gather in one flag, so the rename happens only if writing, flushing and
 * closing all succeeded, and a failure removes the temporary file. A synced write flushes the
 * content before the rename and the folder after it.
 */
#include "platform/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

namespace zunavo::platform {

namespace {

// The folder's entry for the renamed file, on the disk.
void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                           Durability durability) {
    static std::atomic<uint64_t> counter{0};
    // The process id and the counter keep concurrent writers' names apart, and the shared folder
    // matters because a rename cannot cross file systems.
    const std::filesystem::path tmp =
        target.parent_path() /
        fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && durability == Durability::synced && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    if (ok && durability == Durability::synced) sync_folder(target.parent_path());
    return ok;
}

}  // namespace zunavo::platform

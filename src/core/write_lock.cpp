#include "core/write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_state.h"
#include "core/error.h"
#include "core/log.h"

namespace zunavo {

LibraryWriteLock::LibraryWriteLock(AppState& state) : local_(state.write_lock) {
    const std::string path = state.db_path.string() + ".write-lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int err = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd_);
            fd_ = -1;
            break;
        }
    }
    // Without the file (a read-only data folder) the writers of this process are still ordered.
    if (err != 0)
        log::warning("library", "the write lock shared with other processes is not available: " +
                                    AppError::io(err).text());
}

LibraryWriteLock::~LibraryWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the file lock
}

}  // namespace zunavo

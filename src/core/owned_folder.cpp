#include "core/owned_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".lock";
// Names are random; a clash with a folder left behind needs this many tries at most in practice.
constexpr int kClaimTries = 16;

uint32_t random_number() {
    uint32_t n = 0;
    auto* bytes = reinterpret_cast<char*>(&n);
    size_t got = 0;
    while (got < sizeof n) {
        const ssize_t r = ::getrandom(bytes + got, sizeof n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;  // the process id alone still names the folder apart from live owners'
        }
        got += static_cast<size_t>(r);
    }
    return n;
}

// Locks `fd` for good; false when it is held elsewhere (or cannot be locked).
bool lock_now(int fd, int how) {
    while (::flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool ends_with_lock_suffix(std::string_view name) {
    return name.size() > kLockSuffix.size() && name.ends_with(kLockSuffix);
}

}  // namespace

Result<OwnedFolder> OwnedFolder::claim(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return AppError::io(ec.value());
    int err = EEXIST;
    for (int attempt = 0; attempt < kClaimTries; ++attempt) {
        const std::string tag = fmt::format("{}-{:08x}", ::getpid(), random_number());
        // The lock file is made and locked under a hidden name and only then given its own,
        // so a start of another process never sees it unlocked and takes it for a dead one's.
        const fs::path hidden = root / ("." + tag + std::string(kLockSuffix));
        const fs::path lock = root / (tag + std::string(kLockSuffix));
        const int fd =
            ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST) continue;
            return AppError::io(err);
        }
        OwnedFolder owned(fd, root / tag);
        if (!lock_now(fd, LOCK_EX)) {
            err = errno;
            ::unlink(hidden.c_str());
            return AppError::io(err);
        }
        // A start of another process may have taken the hidden file in the moment before it
        // was locked: then it is gone, and a new name is tried.
        if (::rename(hidden.c_str(), lock.c_str()) != 0) {
            err = errno;
            if (err == ENOENT) continue;
            ::unlink(hidden.c_str());
            return AppError::io(err);
        }
        if (::mkdir(owned.path_.c_str(), 0700) != 0) {
            err = errno;
            ::unlink(lock.c_str());
            if (err == EEXIST) continue;  // a folder left behind without its lock file
            return AppError::io(err);
        }
        return owned;
    }
    return AppError::io(err);
}

OwnedFolder::OwnedFolder(OwnedFolder&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), path_(std::move(other.path_)) {}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept {
    if (this != &other) {
        release();
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OwnedFolder::~OwnedFolder() {
    release();
}

namespace {

fs::path lock_path_of(const fs::path& folder) {
    fs::path lock = folder;
    lock += std::string(kLockSuffix);
    return lock;
}

}  // namespace

void OwnedFolder::release() {
    if (lock_fd_ < 0) return;
    // The folder first: while the lock file is held, no other process removes either, and a
    // folder left without its lock file would be anybody's. rmdir refuses a folder with content.
    if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) {
        // Only the lock file this process holds: one of another name or made by another is not.
        struct stat held {
        }, named{};
        const fs::path lock = lock_path_of(path_);
        if (::fstat(lock_fd_, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlink(lock.c_str());
    }
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
}

Status OwnedFolder::reclaim() {
    const fs::path lock = lock_path_of(path_);
    struct stat held {
    }, named{}, folder{};
    const bool lock_in_place = lock_fd_ >= 0 && ::fstat(lock_fd_, &held) == 0 &&
                               ::lstat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                               held.st_ino == named.st_ino;
    if (lock_in_place) {
        if (::stat(path_.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) return {};
    } else {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        if (ec) return AppError::io(ec.value());
        // Made and locked under a hidden name, then given its own, as at the claim; a start of
        // another process that took the hidden file before it was locked makes it try again.
        const fs::path hidden = path_.parent_path() / ("." + lock.filename().string());
        int fd = -1;
        int err = ENOENT;
        for (int attempt = 0; attempt < kClaimTries && fd < 0; ++attempt) {
            fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return AppError::io(errno);
            if (lock_now(fd, LOCK_EX | LOCK_NB) && ::rename(hidden.c_str(), lock.c_str()) == 0)
                break;
            err = errno;
            ::close(fd);
            fd = -1;
            if (err != ENOENT && err != EWOULDBLOCK) {
                ::unlink(hidden.c_str());
                return AppError::io(err);
            }
        }
        if (fd < 0) return AppError::io(err);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        lock_fd_ = fd;
    }
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io(errno);
    return {};
}

void remove_unowned(const fs::path& root) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());

    for (const std::string& name : names) {
        const fs::path entry = root / name;
        if (ends_with_lock_suffix(name)) {
            const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) continue;
            struct stat st {};
            // Held: a running process owns the folder. Free: its owner ended.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_now(fd, LOCK_EX | LOCK_NB)) {
                const std::string_view tag =
                    std::string_view(name).substr(0, name.size() - kLockSuffix.size());
                std::error_code ignored;
                fs::remove_all(root / std::string(tag), ignored);
                ::unlink(entry.c_str());
            }
            ::close(fd);
            continue;
        }
        // An owner's folder goes with its lock file (above); its lock file is made first, so a
        // folder without one belongs to nobody.
        struct stat lock_st {};
        if (::lstat((root / (name + std::string(kLockSuffix))).c_str(), &lock_st) == 0) continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

}  // namespace zunavo

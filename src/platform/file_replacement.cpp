#include "platform/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace zunavo::platform {

namespace {

constexpr std::string_view kPrefix = ".zunavo-write-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomDigits = 12;

std::function<void(ReplacementStep)>& hook() {
    static std::function<void(ReplacementStep)> h;
    return h;
}

std::string random_name() {
    unsigned char bytes[kRandomDigits / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kPrefix);
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    name += kSuffix;
    return name;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Copies the whole of `in` into the empty `out`, sharing blocks where the file system can.
Status copy_content(int in, int out, const std::string& folder) {
    if (::ioctl(out, FICLONE, in) == 0) return {};
    struct stat st {};
    if (::fstat(in, &st) != 0) return AppError::io(errno);
    const off_t size = st.st_size;
    off_t done = 0;
    bool in_kernel = true;
    std::vector<char> buf;
    while (done < size) {
        if (in_kernel) {
            off_t in_off = done, out_off = done;
            const ssize_t n =
                ::copy_file_range(in, &in_off, out, &out_off, static_cast<size_t>(size - done), 0);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n == 0) break;  // the source ended early: it shrank meanwhile
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return write_error(errno, folder);
            in_kernel = false;
            buf.resize(size_t{1} << 20);
        }
        const ssize_t n = ::pread(in, buf.data(), buf.size(), done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(errno);
        if (n == 0) break;
        for (ssize_t put = 0; put < n;) {
            const ssize_t w =
                ::pwrite(out, buf.data() + put, static_cast<size_t>(n - put), done + put);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return write_error(errno, folder);
            put += w;
        }
        done += n;
    }
    if (done != size) return AppError::msg("the file changed while it was being copied");
    return {};
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

constexpr const char* kAccessList = "system.posix_acl_access";

// Every extended attribute of `in` (user attributes, access lists, ...) set on `out` as well, as a
// careful copy does. A name this process may not set, or that the file system does not keep, is
// skipped: only a lack of room or a failing disk fails the copy.
//
// `out` ends with `in`'s access list or none: the list a new file takes from its folder's default
// list at its making is removed when `in` has none of its own to put in its place, since it would
// let in users the file never let in.
Status copy_attributes(int in, int out, const std::string& folder) {
    bool access_list_copied = false;
    std::vector<char> names;
    while (true) {
        const ssize_t size = ::flistxattr(in, nullptr, 0);
        if (size < 0 && errno == ENOTSUP) return {};  // a file system without them
        if (size < 0) return AppError::io(errno);
        names.resize(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(in, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return AppError::io(errno);  // else the list grew meanwhile
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = 0;
        while (true) {
            size = ::fgetxattr(in, name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<size_t>(size));
            size = ::fgetxattr(in, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) continue;  // gone meanwhile, or not ours to read
        if (::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) == 0) {
            access_list_copied = access_list_copied || std::strcmp(name, kAccessList) == 0;
            continue;
        }
        if (errno == ENOSPC || errno == EDQUOT) return write_error(errno, folder);
        if (errno == EIO) return AppError::io(errno);
    }
    if (access_list_copied || ::fremovexattr(out, kAccessList) == 0) return {};
    if (errno == ENODATA || errno == ENOTSUP) return {};  // none there, or none possible
    return AppError::io(errno);
}

// Gives `fd` the owner and group of `st` as far as this process may. Only a privileged process
// may give a file away, so for any other writer the file stays its own; but a member of the
// file's group may give it that group, which keeps it writable by the group's other members.
// Changing either clears the set-id bits, which the mode set afterwards puts back.
Status keep_owner(int fd, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) == 0) return {};
    if (errno != EPERM) return AppError::io(errno);
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0 || errno == EPERM) return {};
    return AppError::io(errno);
}

}  // namespace

std::optional<FileIdentity> identity_at(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

AppError write_error(int errnum, const std::string& folder) {
    if (errnum == ENOSPC || errnum == EDQUOT) return AppError::msg("not enough space on " + folder);
    return AppError::io(errnum);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string resolve_links(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : path;
}

Result<FileReplacement> FileReplacement::begin(const std::string& target, int source_fd) {
    struct stat st {};
    if (::fstat(source_fd, &st) != 0) return AppError::io(errno);
    const std::string folder = folder_of(target);
    for (int attempt = 0;; ++attempt) {
        const std::string temp = join(folder, random_name());
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST && attempt < 8) continue;
            return write_error(errno, folder);
        }
        FileReplacement r(std::move(fd), target, temp, st.st_mode & 07777);
        // Locked before anything else, so that a clean-up running beside it leaves it alone.
        if (::flock(r.fd(), LOCK_EX) != 0) return AppError::io(errno);
        ZN_TRY_STATUS(keep_owner(r.fd(), st));
        ZN_TRY_STATUS(copy_content(source_fd, r.fd(), folder));
        ZN_TRY_STATUS(copy_attributes(source_fd, r.fd(), folder));
        // The mode last: an access list set or removed just before changes the permission bits.
        if (::fchmod(r.fd(), r.mode_) != 0) return AppError::io(errno);
        replacement_step(ReplacementStep::Copied);
        return r;
    }
}

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : fd_(std::move(o.fd_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, {})),
      mode_(o.mode_) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::move(o.fd_);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, {});
        mode_ = o.mode_;
    }
    return *this;
}

FileReplacement::~FileReplacement() {
    discard();
}

void FileReplacement::discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    fd_ = UniqueFd();
}

Status FileReplacement::commit() {
    ZN_TRY_STATUS(flush());
    return replace();
}

Result<FileIdentity> FileReplacement::flush() {
    replacement_step(ReplacementStep::Changed);
    // A write by a user without the privilege to keep them clears the set-user-ID and
    // set-group-ID bits (as it does for any file), so the mode is set again once the copy holds
    // its last change.
    if (::fchmod(fd_.get(), mode_) != 0) return AppError::io(errno);
    if (::fsync(fd_.get()) != 0) return write_error(errno, folder_of(target_));
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return AppError::io(errno);
    return identity_of(st);
}

Status FileReplacement::replace() {
    const std::string folder = folder_of(target_);
    replacement_step(ReplacementStep::Flushed);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return AppError::io(errno);
    temp_.clear();  // the name is the file's now: nothing to remove
    fd_ = UniqueFd();
    replacement_step(ReplacementStep::Renamed);
    // The rename reaches the disk with the folder. The new content is in place whatever this
    // answers, so a failure here is not the write's failure.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

bool is_replacement_leftover(std::string_view name) {
    if (name.size() != kPrefix.size() + kRandomDigits + kSuffix.size()) return false;
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
    for (char c : name.substr(kPrefix.size(), kRandomDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool remove_replacement_leftover(int dir_fd, const char* name) {
    if (!is_replacement_leftover(name)) return false;
    const UniqueFd fd(
        ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A replacement still being written holds the lock until its rename.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    return ::unlinkat(dir_fd, name, 0) == 0;
}

size_t remove_replacement_leftovers(const std::string& folder) {
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    size_t removed = 0;
    while (const dirent* e = ::readdir(dir.get()))
        removed += remove_replacement_leftover(::dirfd(dir.get()), e->d_name) ? 1 : 0;
    return removed;
}

void set_replacement_hook(std::function<void(ReplacementStep)> h) {
    hook() = std::move(h);
}

void replacement_step(ReplacementStep step) {
    if (const auto& h = hook()) h(step);
}

}  // namespace zunavo::platform

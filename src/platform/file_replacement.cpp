#include "platform/file_replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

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
        FileReplacement r(std::move(fd), target, temp);
        // Locked before anything else, so that a clean-up running beside it leaves it alone.
        if (::flock(r.fd(), LOCK_EX) != 0) return AppError::io(errno);
        // The owner first: changing it clears the set-id bits that fchmod then puts back. Only a
        // privileged process may give a file away, so a refusal keeps the writer as the owner.
        if (::fchown(r.fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
            return AppError::io(errno);
        if (::fchmod(r.fd(), st.st_mode & 07777) != 0) return AppError::io(errno);
        ZN_TRY_STATUS(copy_content(source_fd, r.fd(), folder));
        replacement_step(ReplacementStep::Copied);
        return r;
    }
}

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : fd_(std::move(o.fd_)), target_(std::move(o.target_)), temp_(std::exchange(o.temp_, {})) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::move(o.fd_);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, {});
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
    replacement_step(ReplacementStep::Changed);
    const std::string folder = folder_of(target_);
    if (::fsync(fd_.get()) != 0) return write_error(errno, folder);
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

void set_replacement_hook(std::function<void(ReplacementStep)> h) {
    hook() = std::move(h);
}

void replacement_step(ReplacementStep step) {
    if (const auto& h = hook()) h(step);
}

}  // namespace zunavo::platform

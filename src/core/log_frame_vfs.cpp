#include "core/log_frame_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zunavo::db {

namespace {

// Writes of up to this many bytes to a log file are held: a frame header (24 bytes), or the
// log's own header (32 bytes) with the first frame header after it.
constexpr int kHeldMax = 64;

struct LogFile {
    sqlite3_file base;           // what the library sees; its methods are the forwarders below
    sqlite3_file* real;          // the default layer's file, in the same block after this one
    bool joins = false;          // a log file: small writes are held
    const char* name = nullptr;  // a log file's name, valid until it closes
    int held_size = 0;
    sqlite3_int64 held_at = 0;
    unsigned char held[kHeldMax] = {};
    std::vector<unsigned char> joined;  // a held write and the one that continues it
};

// Where the default layer's file starts in the block the library allocates for each file.
constexpr size_t kRealOffset = (sizeof(LogFile) + alignof(std::max_align_t) - 1) /
                               alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs layer_vfs;

LogFile* of(sqlite3_file* file) {
    return reinterpret_cast<LogFile*>(file);
}
const sqlite3_io_methods& real_methods(sqlite3_file* file) {
    return *of(file)->real->pMethods;
}

// The log header: 32 bytes at the start of the log file; its two salts are bytes 16 to 23.
constexpr int kLogHeaderSize = 32;
constexpr size_t kSaltsAt = 16;
using Salts = std::array<unsigned char, 8>;

// The logs whose mark is kept, by the log file's name.
std::mutex marked_mutex;
std::unordered_set<std::string>& marked_logs() {
    static std::unordered_set<std::string> logs;
    return logs;
}

bool keeps_mark(const char* log) {
    const std::lock_guard lock(marked_mutex);
    return marked_logs().contains(log);
}

std::string mark_file(const char* database) {
    return std::string(database) + ".log-mark";
}

// Reads N bytes of a file at `at`; none when it is missing or shorter.
template <size_t N>
std::optional<std::array<unsigned char, N>> read_bytes(const std::string& path, off_t at = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<unsigned char, N> bytes{};
    const ssize_t got = ::pread(fd, bytes.data(), N, at);
    ::close(fd);
    if (got != static_cast<ssize_t>(N)) return std::nullopt;
    return bytes;
}

// A mark that cannot be written leaves the old one, which no new log matches: the next start
// after an exit that was not clean checks the library in full, as without a mark.
void write_mark(const char* log, const unsigned char* header) {
    const std::string path = mark_file(sqlite3_filename_database(log));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::pwrite(fd, header + kSaltsAt, std::tuple_size_v<Salts>, 0);
    ::close(fd);
}

int write_real(LogFile* f, const void* buf, int amount, sqlite3_int64 offset) {
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
}

int write_held(LogFile* f) {
    if (f->held_size == 0) return SQLITE_OK;
    const int size = f->held_size;
    f->held_size = 0;
    return write_real(f, f->held, size, f->held_at);
}

int x_close(sqlite3_file* file) {
    LogFile* f = of(file);
    const int held = write_held(f);
    const int rc = f->real->pMethods->xClose(f->real);
    std::destroy_at(f);
    return held != SQLITE_OK ? held : rc;
}

int x_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    LogFile* f = of(file);
    if (!f->joins) return write_real(f, buf, amount, offset);
    // The log starts afresh: its new salts are the mark before any frame of it is written.
    if (offset == 0 && amount >= kLogHeaderSize && keeps_mark(f->name))
        write_mark(f->name, static_cast<const unsigned char*>(buf));
    if (f->held_size > 0 && offset == f->held_at + f->held_size) {
        if (f->held_size + amount <= kHeldMax) {
            std::memcpy(f->held + f->held_size, buf, static_cast<size_t>(amount));
            f->held_size += amount;
            return SQLITE_OK;
        }
        const auto held = static_cast<size_t>(f->held_size);
        f->joined.resize(held + static_cast<size_t>(amount));
        std::memcpy(f->joined.data(), f->held, held);
        std::memcpy(f->joined.data() + held, buf, static_cast<size_t>(amount));
        f->held_size = 0;
        return write_real(f, f->joined.data(), static_cast<int>(f->joined.size()), f->held_at);
    }
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
    if (amount <= kHeldMax) {
        std::memcpy(f->held, buf, static_cast<size_t>(amount));
        f->held_size = amount;
        f->held_at = offset;
        return SQLITE_OK;
    }
    return write_real(f, buf, amount, offset);
}

// The default layer's method of the file, called once what the file holds is written: for
// every operation that reads, sizes, syncs, cuts, locks or controls the file.
template <auto Method, typename... Args>
int after_held(sqlite3_file* file, Args... args) {
    if (const int rc = write_held(of(file)); rc != SQLITE_OK) return rc;
    return (real_methods(file).*Method)(of(file)->real, args...);
}

// The default layer's method, called as it is: questions about the file, and the
// shared-memory methods, which are the database file's (only log files hold writes).
template <auto Method, typename... Args>
auto passed(sqlite3_file* file, Args... args) {
    return (real_methods(file).*Method)(of(file)->real, args...);
}

using M = sqlite3_io_methods;
using Offset = sqlite3_int64;
constexpr auto x_read = after_held<&M::xRead, void*, int, Offset>;
constexpr auto x_truncate = after_held<&M::xTruncate, Offset>;
constexpr auto x_sync = after_held<&M::xSync, int>;
constexpr auto x_file_size = after_held<&M::xFileSize, Offset*>;
constexpr auto x_lock = after_held<&M::xLock, int>;
constexpr auto x_unlock = after_held<&M::xUnlock, int>;
constexpr auto x_file_control = after_held<&M::xFileControl, int, void*>;
constexpr auto x_fetch = after_held<&M::xFetch, Offset, int, void**>;
constexpr auto x_check_reserved_lock = passed<&M::xCheckReservedLock, int*>;
constexpr auto x_sector_size = passed<&M::xSectorSize>;
constexpr auto x_device_characteristics = passed<&M::xDeviceCharacteristics>;
constexpr auto x_shm_map = passed<&M::xShmMap, int, int, int, void volatile**>;
constexpr auto x_shm_lock = passed<&M::xShmLock, int, int, int>;
constexpr auto x_shm_barrier = passed<&M::xShmBarrier>;
constexpr auto x_shm_unmap = passed<&M::xShmUnmap, int>;
constexpr auto x_unfetch = passed<&M::xUnfetch, Offset, void*>;

constexpr sqlite3_io_methods kMethods[] = {
    {1, x_close, x_read, x_write, x_truncate, x_sync, x_file_size, x_lock, x_unlock,
     x_check_reserved_lock, x_file_control, x_sector_size, x_device_characteristics, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, x_close, x_read, x_write, x_truncate, x_sync, x_file_size, x_lock, x_unlock,
     x_check_reserved_lock, x_file_control, x_sector_size, x_device_characteristics, x_shm_map,
     x_shm_lock, x_shm_barrier, x_shm_unmap, nullptr, nullptr},
    {3, x_close, x_read, x_write, x_truncate, x_sync, x_file_size, x_lock, x_unlock,
     x_check_reserved_lock, x_file_control, x_sector_size, x_device_characteristics, x_shm_map,
     x_shm_lock, x_shm_barrier, x_shm_unmap, x_fetch, x_unfetch},
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    LogFile* f = new (file) LogFile{};  // no methods yet
    f->real = real;
    real->pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags);
    // A file whose methods are set is closed by the library even when the opening failed.
    if (real->pMethods == nullptr) {
        std::destroy_at(f);
        file->pMethods = nullptr;
        return rc;
    }
    f->joins = (flags & SQLITE_OPEN_WAL) != 0;
    if (f->joins) f->name = name;
    const int version = real->pMethods->iVersion;
    f->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
    return rc;
}

// The default layer's own method, called on it: the layer changes only the opening of files.
template <auto Method, typename... Args>
auto to_real(sqlite3_vfs*, Args... args) {
    return (real_vfs->*Method)(real_vfs, args...);
}

const char* register_layer() {
    real_vfs = sqlite3_vfs_find(nullptr);
    // The forwarders of the second and third versions are given only where the default layer
    // has them.
    if (real_vfs == nullptr || real_vfs->iVersion < 3) return nullptr;
    layer_vfs = *real_vfs;
    layer_vfs.szOsFile = static_cast<int>(kRealOffset) + real_vfs->szOsFile;
    layer_vfs.zName = "zunavo-log-frames";
    layer_vfs.pAppData = nullptr;
    layer_vfs.xOpen = x_open;
    using V = sqlite3_vfs;
    layer_vfs.xDelete = to_real<&V::xDelete, const char*, int>;
    layer_vfs.xAccess = to_real<&V::xAccess, const char*, int, int*>;
    layer_vfs.xFullPathname = to_real<&V::xFullPathname, const char*, int, char*>;
    layer_vfs.xDlOpen = to_real<&V::xDlOpen, const char*>;
    layer_vfs.xDlError = to_real<&V::xDlError, int, char*>;
    layer_vfs.xDlSym = to_real<&V::xDlSym, void*, const char*>;
    layer_vfs.xDlClose = to_real<&V::xDlClose, void*>;
    layer_vfs.xRandomness = to_real<&V::xRandomness, int, char*>;
    layer_vfs.xSleep = to_real<&V::xSleep, int>;
    layer_vfs.xCurrentTime = to_real<&V::xCurrentTime, double*>;
    layer_vfs.xGetLastError = to_real<&V::xGetLastError, int, char*>;
    layer_vfs.xCurrentTimeInt64 = to_real<&V::xCurrentTimeInt64, sqlite3_int64*>;
    layer_vfs.xSetSystemCall = to_real<&V::xSetSystemCall, const char*, sqlite3_syscall_ptr>;
    layer_vfs.xGetSystemCall = to_real<&V::xGetSystemCall, const char*>;
    layer_vfs.xNextSystemCall = to_real<&V::xNextSystemCall, const char*>;
    if (sqlite3_vfs_register(&layer_vfs, 0) != SQLITE_OK) return nullptr;
    return layer_vfs.zName;
}

}  // namespace

const char* log_frame_vfs() {
    static const char* const name = register_layer();
    return name;
}

void keep_log_mark(const char* database) {
    if (database == nullptr || *database == '\0') return;  // a database in memory has no log
    const std::lock_guard lock(marked_mutex);
    marked_logs().insert(sqlite3_filename_wal(database));
}

bool log_has_mark(const char* database) {
    if (database == nullptr || *database == '\0') return false;
    const auto mark = read_bytes<std::tuple_size_v<Salts>>(mark_file(database));
    if (!mark) return false;
    const auto salts =
        read_bytes<std::tuple_size_v<Salts>>(sqlite3_filename_wal(database), kSaltsAt);
    return salts && *salts == *mark;
}

}  // namespace zunavo::db

#include "core/log_frame_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/siphash.h"

namespace zunavo::db {

namespace {

// Writes of up to this many bytes to a log file are held: a frame header (24 bytes), or the
// log's own header (32 bytes) with the first frame header after it.
constexpr int kHeldMax = 64;

struct LogFile {
    sqlite3_file base;           // what the library sees; its methods are the forwarders below
    sqlite3_file* real;          // the default layer's file, in the same block after this one
    bool joins = false;          // a log file: small writes are held
    bool database = false;       // a main database file
    const char* name = nullptr;  // a log's or a main database's name, valid until it closes
    // A log: the database file of the same connection, open for longer than the log.
    LogFile* database_file = nullptr;
    // A database: the mark says, since its first write after the last sync or the start of a
    // fold, that the file is being written.
    bool writing_marked = false;
    std::optional<bool> keeps_mark;  // a database: whether its mark is kept, once first asked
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

// The mark file: the log's salts, then the binding to the database file. A mark of the earlier
// form holds the salts alone.
//   [0, 8)    the salts of the log's header as it was last started
//   [8]       kBoundForm
//   [9]       the file's state: kSettled, or kWriting from the first write after a sync on
//   [10, 16)  zero
//   [16, 24)  the file's size in bytes, [24, 32) its modification time in nanoseconds since the
//             epoch, [32, 40) SipHash-1-3 of its first kHashedBytes (little-endian); zero while
//             the file is being written
constexpr size_t kBindingAt = std::tuple_size_v<Salts>;
constexpr size_t kMarkSize = 40;
constexpr unsigned char kBoundForm = 1;
constexpr unsigned char kSettled = 0;
constexpr unsigned char kWriting = 1;
constexpr sqlite3_int64 kHashedBytes = 64 * 1024;
using Binding = std::array<unsigned char, kMarkSize - kBindingAt>;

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

// The same databases, by their file's name.
std::unordered_set<std::string>& marked_databases() {
    static std::unordered_set<std::string> databases;
    return databases;
}

// The open main database files, by the name SQLite gives each (one allocation per connection,
// which the connection's log name is part of): a starting log finds its connection's database
// file there.
std::mutex databases_mutex;
std::unordered_map<const char*, LogFile*>& open_databases() {
    static std::unordered_map<const char*, LogFile*> files;
    return files;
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

void put_u64(unsigned char* to, uint64_t v) {
    for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The database file's binding as it is now, read through its open file (a descriptor of our
// own on it would, once closed, drop the locks SQLite holds on the file). None when it cannot
// be read.
std::optional<Binding> bind_file(const char* database, sqlite3_file* file) {
    struct stat st {};
    if (::stat(database, &st) != 0) return std::nullopt;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return std::nullopt;
    std::vector<unsigned char> head(static_cast<size_t>(std::min(size, kHashedBytes)));
    if (!head.empty() &&
        file->pMethods->xRead(file, head.data(), static_cast<int>(head.size()), 0) != SQLITE_OK)
        return std::nullopt;
    Binding b{};
    b[0] = kBoundForm;
    b[1] = kSettled;
    put_u64(b.data() + 8, static_cast<uint64_t>(size));
    put_u64(b.data() + 16, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                               static_cast<uint64_t>(st.st_mtim.tv_nsec));
    put_u64(b.data() + 24, siphash13(head));
    return b;
}

// Writes `size` bytes at `at` of the database's mark. A mark that cannot be written stays as
// it was: a log it does not name has the whole library checked at the next start after an
// exit that was not clean; a binding it does not update is read as another file's, which
// refuses the log, never reads it into the wrong file.
bool write_mark_bytes(const char* database, const unsigned char* bytes, size_t size, off_t at,
                      bool durable = false) {
    const std::string path = mark_file(database);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::pwrite(fd, bytes, size, at) == static_cast<ssize_t>(size);
    if (ok && durable) ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// The log starts afresh, on the database file as it is now: its salts and that file.
void write_mark(const LogFile* log, const unsigned char* header) {
    const char* database = sqlite3_filename_database(log->name);
    std::array<unsigned char, kMarkSize> mark{};
    std::copy_n(header + kSaltsAt, kBindingAt, mark.begin());
    size_t size = kBindingAt;
    if (log->database_file != nullptr)
        if (const auto binding = bind_file(database, log->database_file->real)) {
            std::copy(binding->begin(), binding->end(), mark.begin() + kBindingAt);
            size = kMarkSize;
        }
    // Without the binding, the old one would not be the file's: the mark of the earlier form.
    if (size == kBindingAt) (void)::truncate(mark_file(database).c_str(), kBindingAt);
    (void)write_mark_bytes(database, mark.data(), size, 0);
}

// Asked first at the database file's first write or sync, after the connection named it
// (before its first read).
bool database_keeps_mark(LogFile* f) {
    if (!f->database) return false;
    if (!f->keeps_mark) {
        const std::lock_guard lock(marked_mutex);
        f->keeps_mark = marked_databases().contains(f->name);
    }
    return *f->keeps_mark;
}

// Before the database file's first write since it was last bound: on the disk before the
// write, so that no end of the program leaves a written file with a binding of before.
void mark_writing(LogFile* f) {
    if (f->writing_marked || !database_keeps_mark(f)) return;
    Binding b{};
    b[0] = kBoundForm;
    b[1] = kWriting;
    f->writing_marked = write_mark_bytes(f->name, b.data(), b.size(), kBindingAt, true);
}

// Once the database file's writes are on the disk: the file as it is now.
void mark_settled(LogFile* f) {
    if (!database_keeps_mark(f)) return;
    if (const auto b = bind_file(f->name, f->real))
        if (write_mark_bytes(f->name, b->data(), b->size(), kBindingAt)) f->writing_marked = false;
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
    if (f->database) {
        const std::lock_guard lock(databases_mutex);
        open_databases().erase(f->name);
    }
    const int held = write_held(f);
    const int rc = f->real->pMethods->xClose(f->real);
    std::destroy_at(f);
    return held != SQLITE_OK ? held : rc;
}

int x_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    LogFile* f = of(file);
    if (!f->joins) {
        if (f->database) mark_writing(f);
        return write_real(f, buf, amount, offset);
    }
    // The log starts afresh: its new salts are the mark before any frame of it is written.
    if (offset == 0 && amount >= kLogHeaderSize && keeps_mark(f->name))
        write_mark(f, static_cast<const unsigned char*>(buf));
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
constexpr auto x_file_size = after_held<&M::xFileSize, Offset*>;
constexpr auto x_lock = after_held<&M::xLock, int>;
constexpr auto x_unlock = after_held<&M::xUnlock, int>;

// A database file's mark follows its writes: marked as being written before the first write or
// cut, bound to what it is after each sync.
int x_truncate(sqlite3_file* file, Offset size) {
    if (of(file)->database) mark_writing(of(file));
    return after_held<&M::xTruncate, Offset>(file, size);
}
int x_sync(sqlite3_file* file, int flags) {
    const int rc = after_held<&M::xSync, int>(file, flags);
    if (rc == SQLITE_OK && of(file)->database && of(file)->writing_marked) mark_settled(of(file));
    return rc;
}
// Each fold of the log into the database file marks it as being written again, whoever did
// the one before.
int x_file_control(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_CKPT_START) of(file)->writing_marked = false;
    return after_held<&M::xFileControl, int, void*>(file, op, arg);
}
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
    f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr;
    if (f->joins || f->database) f->name = name;
    {
        const std::lock_guard lock(databases_mutex);
        if (f->database) open_databases()[name] = f;
        // Only a log whose mark is kept has a name SQLite made (with its database's beside it).
        if (f->joins && keeps_mark(name)) {
            const auto it = open_databases().find(sqlite3_filename_database(name));
            if (it != open_databases().end()) f->database_file = it->second;
        }
    }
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
    marked_databases().insert(database);
}

LogMark read_log_mark(sqlite3* connection) {
    const char* database = sqlite3_db_filename(connection, "main");
    if (database == nullptr || *database == '\0') return LogMark::unknown;
    const std::string path = mark_file(database);
    const auto salts = read_bytes<kBindingAt>(sqlite3_filename_wal(database), kSaltsAt);
    const auto mark = read_bytes<kBindingAt>(path);
    if (!salts || !mark || *salts != *mark) return LogMark::unknown;
    const auto bound = read_bytes<kMarkSize>(path);
    if (!bound || (*bound)[kBindingAt] != kBoundForm) return LogMark::own;  // the earlier form
    if ((*bound)[kBindingAt + 1] != kSettled) return LogMark::unknown;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return LogMark::unknown;
    // The layer's file when the connection opened through it; the file itself otherwise.
    if (file->pMethods->xClose == x_close) file = of(file)->real;
    const auto now = bind_file(database, file);
    if (!now) return LogMark::unknown;
    return std::equal(now->begin(), now->end(), bound->begin() + kBindingAt) ? LogMark::own
                                                                             : LogMark::foreign;
}

}  // namespace zunavo::db

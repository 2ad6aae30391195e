#include "core/log_frame_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/siphash.h"

namespace zunavo::db {

namespace {

// Writes of up to this many bytes to a log file are held: a frame header (24 bytes), or the
// log's own header (32 bytes) with the first frame header after it.
constexpr int kHeldMax = 64;

// What a database file holds, told by its fingerprint: the sum (modulo 2^64) of a keyed hash of
// each 4 KiB block with the block's number. A sum can follow the file's writes: a write of whole
// blocks takes the old blocks' hashes out and puts the new ones in, so a fold of the log into the
// file costs a read of each block it overwrites, never a read of the whole file.
constexpr sqlite3_int64 kBlock = 4096;

// The fingerprint of a file being written, since its last binding.
struct Fold {
    uint64_t sum = 0;
    sqlite3_int64 blocks = 0;  // the whole blocks the sum holds: the file's length
    bool exact = true;         // false once a write did not fit the blocks: the sum is taken again
};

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
    std::optional<Fold> fold;        // a database written since its last binding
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
//             epoch, [32, 40) the fingerprint of what it holds (little-endian); zero while the
//             file is being written
// The time only says whether the kept fingerprint is still the file's when a fold starts from
// it; whether a log is the file's is told by the content alone (a copy, a file unpacked from an
// archive or touched has another time and the same content). A mark of the first bound form
// (kHeadForm) holds, in place of the fingerprint, a hash of the first 64 KiB alone.
constexpr size_t kBindingAt = std::tuple_size_v<Salts>;
constexpr size_t kMarkSize = 40;
constexpr unsigned char kHeadForm = 1;
constexpr unsigned char kBoundForm = 2;
constexpr unsigned char kSettled = 0;
constexpr unsigned char kWriting = 1;
constexpr sqlite3_int64 kHashedHead = 64 * 1024;
constexpr uint64_t kBlockKey = 0x7a756e61766f2d62;  // the second half of each block's hash key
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
uint64_t get_u64(const unsigned char* from) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(from[i]) << (8 * i);
    return v;
}

// A binding's fields (the mark's bytes from kBindingAt on).
struct Bound {
    unsigned char form = kBoundForm;
    unsigned char state = kSettled;
    uint64_t size = 0;
    uint64_t mtime_ns = 0;
    uint64_t hash = 0;
};

Binding encode(const Bound& b) {
    Binding out{};
    out[0] = b.form;
    out[1] = b.state;
    put_u64(out.data() + 8, b.size);
    put_u64(out.data() + 16, b.mtime_ns);
    put_u64(out.data() + 24, b.hash);
    return out;
}

Bound decode(const unsigned char* binding) {
    return {binding[0], binding[1], get_u64(binding + 8), get_u64(binding + 16),
            get_u64(binding + 24)};
}

uint64_t block_hash(sqlite3_int64 block, const unsigned char* bytes, size_t size) {
    return siphash13(std::span(bytes, size), static_cast<uint64_t>(block), kBlockKey);
}

// The file's fingerprint, read whole through its open file (a descriptor of our own on it would,
// once closed, drop the locks SQLite holds on the file), a run of blocks at a time. None when it
// cannot be read.
std::optional<uint64_t> fingerprint(sqlite3_file* file, sqlite3_int64 size) {
    constexpr sqlite3_int64 kRun = 64 * kBlock;
    std::vector<unsigned char> run(static_cast<size_t>(std::min(size, kRun)));
    uint64_t sum = 0;
    for (sqlite3_int64 at = 0; at < size; at += kRun) {
        const sqlite3_int64 n = std::min(kRun, size - at);
        if (file->pMethods->xRead(file, run.data(), static_cast<int>(n), at) != SQLITE_OK)
            return std::nullopt;
        for (sqlite3_int64 i = 0; i < n; i += kBlock)
            sum += block_hash((at + i) / kBlock, run.data() + i,
                              static_cast<size_t>(std::min(kBlock, n - i)));
    }
    return sum;
}

// The file's size and modification time now; none when they cannot be read.
std::optional<Bound> file_facts(const char* database, sqlite3_file* file) {
    struct stat st {};
    if (::stat(database, &st) != 0) return std::nullopt;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) return std::nullopt;
    Bound b;
    b.size = static_cast<uint64_t>(size);
    b.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return b;
}

// The settled binding the mark holds, of the file's size and time now: its fingerprint is then
// the file's without a read (the programs that keep the mark bind the file after each write).
std::optional<uint64_t> kept_fingerprint(const char* database, const Bound& now) {
    const auto mark = read_bytes<kMarkSize>(mark_file(database));
    if (!mark) return std::nullopt;
    const Bound kept = decode(mark->data() + kBindingAt);
    if (kept.form != kBoundForm || kept.state != kSettled || kept.size != now.size ||
        kept.mtime_ns != now.mtime_ns)
        return std::nullopt;
    return kept.hash;
}

// The database file's binding as it is now: its fingerprint from `fold` when that followed
// every write since the last binding, else from the mark when the file is as the mark last bound
// it, else read whole. None when it cannot be read.
std::optional<Binding> bind_file(const char* database, sqlite3_file* file,
                                 const std::optional<Fold>& fold = std::nullopt) {
    auto b = file_facts(database, file);
    if (!b) return std::nullopt;
    const auto size = static_cast<sqlite3_int64>(b->size);
    std::optional<uint64_t> hash;
    if (fold && fold->exact && fold->blocks * kBlock == size) hash = fold->sum;
    if (!hash && !fold) hash = kept_fingerprint(database, *b);
    if (!hash) hash = fingerprint(file, size);
    if (!hash) return std::nullopt;
    b->hash = *hash;
    return encode(*b);
}

// Where a fold starts: the fingerprint of the file as it is before its first write.
Fold start_fold(const char* database, sqlite3_file* file) {
    Fold fold;
    const auto b = file_facts(database, file);
    if (!b || b->size % kBlock != 0) {
        fold.exact = false;
        return fold;
    }
    const auto size = static_cast<sqlite3_int64>(b->size);
    auto hash = kept_fingerprint(database, *b);
    if (!hash) hash = fingerprint(file, size);
    fold.exact = hash.has_value();
    fold.sum = hash.value_or(0);
    fold.blocks = size / kBlock;
    return fold;
}

// Takes the hashes of blocks [from, to) out of the fold's sum, reading what they hold now.
void drop_blocks(Fold& fold, sqlite3_file* file, sqlite3_int64 from, sqlite3_int64 to) {
    std::array<unsigned char, kBlock> old{};
    for (sqlite3_int64 b = from; b < to && fold.exact; ++b) {
        if (file->pMethods->xRead(file, old.data(), kBlock, b * kBlock) != SQLITE_OK)
            fold.exact = false;
        else
            fold.sum -= block_hash(b, old.data(), old.size());
    }
}

// Before `amount` bytes at `offset` replace what the file holds there.
void fold_write(Fold& fold, sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    if (!fold.exact) return;
    // Whole blocks, none past the file's end but the next: SQLite writes whole pages, and its
    // pages are multiples of a block (the library's are one block).
    if (offset % kBlock != 0 || amount % kBlock != 0 || offset > fold.blocks * kBlock) {
        fold.exact = false;
        return;
    }
    const sqlite3_int64 first = offset / kBlock;
    const sqlite3_int64 end = first + amount / kBlock;
    drop_blocks(fold, file, first, std::min(end, fold.blocks));
    const auto* bytes = static_cast<const unsigned char*>(buf);
    for (sqlite3_int64 b = first; b < end; ++b)
        fold.sum += block_hash(b, bytes + (b - first) * kBlock, kBlock);
    fold.blocks = std::max(fold.blocks, end);
}

// Before the file is cut to `size` bytes.
void fold_cut(Fold& fold, sqlite3_file* file, sqlite3_int64 size) {
    if (!fold.exact) return;
    if (size % kBlock != 0 || size > fold.blocks * kBlock) {
        fold.exact = false;
        return;
    }
    drop_blocks(fold, file, size / kBlock, fold.blocks);
    fold.blocks = size / kBlock;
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
// write, so that no end of the program leaves a written file with a binding of before. The
// fold's fingerprint starts from the binding the mark holds until then.
void mark_writing(LogFile* f) {
    if (!database_keeps_mark(f)) return;
    if (!f->fold) f->fold = start_fold(f->name, f->real);
    if (f->writing_marked) return;
    Binding b{};
    b[0] = kBoundForm;
    b[1] = kWriting;
    f->writing_marked = write_mark_bytes(f->name, b.data(), b.size(), kBindingAt, true);
}

// Once the database file's writes are on the disk: the file as it is now.
void mark_settled(LogFile* f) {
    if (!database_keeps_mark(f)) return;
    const std::optional<Fold> fold = std::exchange(f->fold, std::nullopt);
    if (const auto b = bind_file(f->name, f->real, fold ? fold : Fold{.exact = false}))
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
        if (!f->database) return write_real(f, buf, amount, offset);
        mark_writing(f);
        if (f->fold) fold_write(*f->fold, f->real, buf, amount, offset);
        const int rc = write_real(f, buf, amount, offset);
        if (rc != SQLITE_OK && f->fold) f->fold->exact = false;
        return rc;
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
    LogFile* f = of(file);
    if (f->database) {
        mark_writing(f);
        if (f->fold) fold_cut(*f->fold, f->real, size);
    }
    const int rc = after_held<&M::xTruncate, Offset>(file, size);
    if (rc != SQLITE_OK && f->fold) f->fold->exact = false;
    return rc;
}
int x_sync(sqlite3_file* file, int flags) {
    const int rc = after_held<&M::xSync, int>(file, flags);
    if (rc == SQLITE_OK && of(file)->database && (of(file)->writing_marked || of(file)->fold))
        mark_settled(of(file));
    return rc;
}
// Each fold of the log into the database file marks it as being written again, whoever did
// the one before.
int x_file_control(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_CKPT_START) {
        // Another program may have folded since: the fold starts again from the mark.
        of(file)->writing_marked = false;
        of(file)->fold.reset();
    }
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
    const auto mark_bytes = read_bytes<kMarkSize>(path);
    if (!mark_bytes) return LogMark::own;  // the earlier form: the salts alone
    const Bound bound = decode(mark_bytes->data() + kBindingAt);
    if ((bound.form != kBoundForm && bound.form != kHeadForm) || bound.state != kSettled)
        return LogMark::unknown;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return LogMark::unknown;
    // The layer's file when the connection opened through it; the file itself otherwise.
    if (file->pMethods->xClose == x_close) file = of(file)->real;
    const auto now = file_facts(database, file);
    if (!now) return LogMark::unknown;
    // Another size is another file: a copy holds the same bytes.
    if (now->size != bound.size) return LogMark::foreign;
    const bool same_time = now->mtime_ns == bound.mtime_ns;
    const auto size = static_cast<sqlite3_int64>(now->size);
    if (bound.form == kHeadForm) {
        std::vector<unsigned char> head(static_cast<size_t>(std::min(size, kHashedHead)));
        if (!head.empty() &&
            file->pMethods->xRead(file, head.data(), static_cast<int>(head.size()), 0) != SQLITE_OK)
            return LogMark::unknown;
        if (siphash13(head) != bound.hash) return LogMark::foreign;
        // The head alone cannot vouch for the rest of a file of another time: the whole
        // library is read instead.
        return same_time ? LogMark::own : LogMark::unknown;
    }
    // Told by its content alone: copied, unpacked or touched, the file holds what it held, and a
    // file put back within a tick of the file system's clock after the last write has the
    // same time as the bound one.
    const auto hash = fingerprint(file, size);
    if (!hash) return LogMark::unknown;
    return *hash == bound.hash ? LogMark::own : LogMark::foreign;
}

}  // namespace zunavo::db

#include "core/log_frame_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zunavo::db {

namespace {

// Writes of up to this many bytes to a log file are held: a frame header (24 bytes), or the
// log's own header (32 bytes) with the first frame header after it.
constexpr int kHeldMax = 64;

struct LogFile {
    sqlite3_file base;   // what the library sees; its methods are the forwarders below
    sqlite3_file* real;  // the default layer's file, in the same block after this one
    bool joins = false;  // a log file: small writes are held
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

int write_held(LogFile* f) {
    if (f->held_size == 0) return SQLITE_OK;
    const int size = f->held_size;
    f->held_size = 0;
    return f->real->pMethods->xWrite(f->real, f->held, size, f->held_at);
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
    if (!f->joins) return f->real->pMethods->xWrite(f->real, buf, amount, offset);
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
        return f->real->pMethods->xWrite(f->real, f->joined.data(),
                                         static_cast<int>(f->joined.size()), f->held_at);
    }
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
    if (amount <= kHeldMax) {
        std::memcpy(f->held, buf, static_cast<size_t>(amount));
        f->held_size = amount;
        f->held_at = offset;
        return SQLITE_OK;
    }
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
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
    const int version = real->pMethods->iVersion;
    f->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
    return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
    return real_vfs->xDlOpen(real_vfs, name);
}
void x_dl_error(sqlite3_vfs*, int size, char* out) {
    real_vfs->xDlError(real_vfs, size, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))() {
    return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) {
    real_vfs->xDlClose(real_vfs, handle);
}
int x_randomness(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xRandomness(real_vfs, size, out);
}
int x_sleep(sqlite3_vfs*, int micros) {
    return real_vfs->xSleep(real_vfs, micros);
}
int x_current_time(sqlite3_vfs*, double* out) {
    return real_vfs->xCurrentTime(real_vfs, out);
}
int x_get_last_error(sqlite3_vfs*, int size, char* out) {
    return real_vfs->xGetLastError(real_vfs, size, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return real_vfs->xCurrentTimeInt64(real_vfs, out);
}
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return real_vfs->xSetSystemCall(real_vfs, name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) {
    return real_vfs->xGetSystemCall(real_vfs, name);
}
const char* x_next_system_call(sqlite3_vfs*, const char* name) {
    return real_vfs->xNextSystemCall(real_vfs, name);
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
    layer_vfs.xDelete = x_delete;
    layer_vfs.xAccess = x_access;
    layer_vfs.xFullPathname = x_full_pathname;
    layer_vfs.xDlOpen = x_dl_open;
    layer_vfs.xDlError = x_dl_error;
    layer_vfs.xDlSym = x_dl_sym;
    layer_vfs.xDlClose = x_dl_close;
    layer_vfs.xRandomness = x_randomness;
    layer_vfs.xSleep = x_sleep;
    layer_vfs.xCurrentTime = x_current_time;
    layer_vfs.xGetLastError = x_get_last_error;
    layer_vfs.xCurrentTimeInt64 = x_current_time_int64;
    layer_vfs.xSetSystemCall = x_set_system_call;
    layer_vfs.xGetSystemCall = x_get_system_call;
    layer_vfs.xNextSystemCall = x_next_system_call;
    if (sqlite3_vfs_register(&layer_vfs, 0) != SQLITE_OK) return nullptr;
    return layer_vfs.zName;
}

}  // namespace

const char* log_frame_vfs() {
    static const char* const name = register_layer();
    return name;
}

}  // namespace zunavo::db

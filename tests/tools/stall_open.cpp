// A stand-in for a file that does not answer (one on a stalled network share), preloaded into a
// program under test. The first opening of a file whose path holds "stalled" announces itself by
// writing a byte to the FIFO named by ZUNAVO_STALL_REACHED, then waits for the FIFO named by
// ZUNAVO_STALL_RELEASE to be opened for writing and closed; the opening then goes on as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> stalled_once{false};

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

OpenFn real_open() {
    static const auto fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    return fn;
}

void stall_at(const char* path) {
    if (path == nullptr || std::strstr(path, "stalled") == nullptr) return;
    if (stalled_once.exchange(true)) return;
    const char* reached = std::getenv("ZUNAVO_STALL_REACHED");
    const char* release = std::getenv("ZUNAVO_STALL_RELEASE");
    if (reached == nullptr || release == nullptr) return;
    if (const int fd = real_open()(reached, O_WRONLY | O_CLOEXEC); fd >= 0) {
        (void)!::write(fd, "r", 1);
        ::close(fd);
    }
    if (const int fd = real_open()(release, O_RDONLY | O_CLOEXEC); fd >= 0) {
        char byte = 0;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::close(fd);
    }
}

mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    stall_at(path);
    return real_open()(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    stall_at(path);
    return real_open()(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const auto real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    stall_at(path);
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static const auto real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    stall_at(path);
    return real(dir, path, flags, mode);
}

}  // extern "C"

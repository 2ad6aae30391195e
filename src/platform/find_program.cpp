/*
 * Checks candidate files one at a time with runnable and returns the first that passes, keeping
 * the most telling errno for when none does. A name with a slash skips the search.
 */
#include "platform/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zunavo::platform {

namespace {

// 0 when `file` is a regular file this process may run, else why not (ENOENT or EACCES).
int runnable(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ENOENT;
    return ::access(file.c_str(), X_OK) == 0 ? 0 : EACCES;
}

}  // namespace

Result<std::string> find_program(const std::string& name) {
    if (name.empty()) return AppError::io(ENOENT);
    if (name.find('/') != std::string::npos) {
        if (const int err = runnable(name)) return AppError::io(err);
        return name;
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    int err = ENOENT;
    // An empty part means the current folder: "/a::/b" tries "/a", "." and "/b". The <= lets a
    // trailing colon count as an empty part too.
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string file = dir + "/" + name;
        const int why = runnable(file);
        if (why == 0) return file;
        // The search goes on past a file that may not be run, so EACCES is returned only when no
        // later folder has a runnable one.
        if (why == EACCES) err = EACCES;
        start = end + 1;
    }
    return AppError::io(err);
}

}  // namespace zunavo::platform

#include "platform/open_external.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace zunavo::platform {

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return AppError::io(EINVAL);
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ);
    if (rc != 0) return AppError::io(rc);
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Status open_with_explorer(const std::string& target) {
    return spawn_detached({"xdg-open", target});
}

}  // namespace zunavo::platform
